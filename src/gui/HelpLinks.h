#pragma once

class QUrl;

// The Help menu's addresses, opened by the desktop; an address no application opens gets an alert
// that says so and shows it.
namespace HelpLinks {

void open(const QUrl &address);
void doSendUsEmail();
void doVisitOurWebsite();
void doShowUsersForum();

} // namespace HelpLinks
