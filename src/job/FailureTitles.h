#pragma once

#include <QString>

#include <array>
#include <optional>

// The title of a job failure and the number a waiting script receives with it. Titles are typed
// constants, so a mistyped one is a compile error rather than the catch-all script error 7.
struct FailureTitle {
    const char *text;
    int errorNumber;

    QString title() const { return QString::fromUtf8(text); }
    friend bool operator==(const FailureTitle &a, const FailureTitle &b)
    {
        return a.errorNumber == b.errorNumber && QByteArrayView(a.text) == QByteArrayView(b.text);
    }
};

// What a stage hands back when it fails: the alert's title and text and the red log line.
struct Failure {
    FailureTitle title;
    QString text;
    QString logText;
};

// A stage's outcome: nothing when it succeeded, else its failure, for the workflow to report.
using StageFailure = std::optional<Failure>;

namespace FailureTitles {

// Scripts test these numbers: the table is part of the scripting interface.
inline constexpr FailureTitle missingAppleID{"Missing Apple ID", 1100};
inline constexpr FailureTitle missingPassword{"Missing Password", 1101};
inline constexpr FailureTitle noIdentitiesFound{"No Identities Found", 1102};
inline constexpr FailureTitle cannotContinue{"Cannot Continue", 1103};
inline constexpr FailureTitle cannotCreateWorkingFolder{"Cannot Create Working Folder", 1104};
inline constexpr FailureTitle cannotEmptyWorkingFolder{"Cannot Empty Working Folder", 1105};
inline constexpr FailureTitle cannotCopyApp{"Cannot Copy App", 1106};
inline constexpr FailureTitle cannotCreateEntitlements{"Cannot Create Entitlements", 1107};
inline constexpr FailureTitle errorClearingAttributes{"Error Clearing Attributes", 1108};
inline constexpr FailureTitle errorThinningBinaries{"Error Thinning Binaries", 1109};
inline constexpr FailureTitle errorSigningCode{"Error Signing Code", 1110};
inline constexpr FailureTitle errorThinningFrameworkBinary{"Error Thinning Framework Binary", 1111};
inline constexpr FailureTitle errorVerifyingSigning{"Error Verifying Signing", 1112};
inline constexpr FailureTitle errorMakingArchive{"Error Making Archive", 1113};
inline constexpr FailureTitle errorUploadingArchive{"Error Uploading Archive", 1114};
inline constexpr FailureTitle noRequestUUIDReturned{"No RequestUUID Returned", 1115};
inline constexpr FailureTitle failedToRetrieveInfo{"Failed to Retrieve Info", 1116};
inline constexpr FailureTitle notarizationFailed{"Notarization Failed", 1117};
inline constexpr FailureTitle processCancelled{"Process Cancelled", 1118};
inline constexpr FailureTitle errorVerifyingCodeSigning{"Error Verifying Code Signing", 1119};
inline constexpr FailureTitle cannotFetchHistory{"Cannot Fetch History", 1120};
inline constexpr FailureTitle staplingFailed{"Stapling Failed", 1200};
inline constexpr FailureTitle staplingNotConfirmed{"Stapling Not Confirmed", 1201};
// Beyond the original table: the Notary API's credentials.
inline constexpr FailureTitle missingAPIKey{"Missing API Key", 1500};
inline constexpr FailureTitle credentialsRefused{"Credentials Refused", 1501};

inline constexpr std::array numbered{missingAppleID, missingPassword, noIdentitiesFound, cannotContinue,
    cannotCreateWorkingFolder, cannotEmptyWorkingFolder, cannotCopyApp, cannotCreateEntitlements,
    errorClearingAttributes, errorThinningBinaries, errorSigningCode, errorThinningFrameworkBinary,
    errorVerifyingSigning, errorMakingArchive, errorUploadingArchive, noRequestUUIDReturned,
    failedToRetrieveInfo, notarizationFailed, processCancelled, errorVerifyingCodeSigning, cannotFetchHistory,
    staplingFailed, staplingNotConfirmed, missingAPIKey, credentialsRefused};

// Titles outside the numbered table reach a script as the catch-all error 7; they are spelled
// here with that number so every title still has one place.
inline constexpr int unnumbered = 7;
inline constexpr FailureTitle installerIdentityNotFound{"Installer Identity Not Found", unnumbered};
inline constexpr FailureTitle cannotCopyFile{"Cannot Copy File", unnumbered};
inline constexpr FailureTitle cannotReadExtraEntitlements{"Cannot Read Extra Entitlements", unnumbered};
inline constexpr FailureTitle cannotSaveEntitlements{"Cannot Save Entitlements", unnumbered};
inline constexpr FailureTitle errorSigningPkgFile{"Error Signing .pkg File", unnumbered};
inline constexpr FailureTitle requestUUIDNotFound{"Request UUID Not Found", unnumbered};
inline constexpr FailureTitle errorMakingDiskImage{"Error Making Disk Image", unnumbered};
inline constexpr FailureTitle errorUploadingFile{"Error Uploading File", unnumbered};

// Endings added for today's notary service. Their numbers start at 1550, clear of the table above
// and of the numbers of the scripting refusals.
inline constexpr FailureTitle stillProcessingAtApple{"Still Processing at Apple", 1550};
inline constexpr FailureTitle ticketNotYetPublished{"Ticket Not Yet Published", 1551};
inline constexpr FailureTitle alreadySubmitted{"Already Submitted", 1552};
inline constexpr FailureTitle cannotResume{"Cannot Resume", 1553};
inline constexpr FailureTitle notarizedArchiveDiffers{"Notarized Archive Differs", 1554};
inline constexpr FailureTitle ticketDoesNotMatch{"Ticket Does Not Match", 1555};
inline constexpr FailureTitle notarizedWithWarnings{"Notarized With Warnings", 1556};
inline constexpr FailureTitle ticketNotChecked{"Ticket Not Checked", 1557};

inline constexpr std::array added{stillProcessingAtApple, ticketNotYetPublished, alreadySubmitted,
    cannotResume, notarizedArchiveDiffers, ticketDoesNotMatch, notarizedWithWarnings, ticketNotChecked};

// The alert text of most stage failures; the detail is in the log line.
inline QString seeTheLogText()
{
    return QStringLiteral("See the log for details.");
}

// The usual stage failure: its title, "See the log for details." and the log line.
inline Failure seeTheLog(const FailureTitle &title, const QString &logText)
{
    return Failure{title, seeTheLogText(), logText};
}

} // namespace FailureTitles
