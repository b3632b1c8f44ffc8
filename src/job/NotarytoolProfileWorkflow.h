#pragma once

#include <QString>

class JobContext;

// Saving a keychain profile for notarytool: its store-credentials checks the Apple ID, team and
// app-specific password with the service, then keeps them in the login keychain; runs name the
// profile from then on (the setting notarytoolProfile). The password goes to notarytool on its
// standard input and is forgotten: it is never on an argument list, in a setting or in a log.
namespace NotarytoolProfileWorkflow {

struct ProfileRequest {
    QString profile;
    QString appleID;
    QString teamID;
    QString password;
};

// Why the request cannot be sent as it is; empty when it can.
QString refusalOf(const ProfileRequest &request);

// Main thread: saves the profile on the job's runner; the job ends with a notice (a script gets
// the profile's name), or fails with notarytool's words and the setting unchanged.
void store(JobContext &job, ProfileRequest request);

} // namespace NotarytoolProfileWorkflow
