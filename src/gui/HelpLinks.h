#pragma once

class QUrl;

// The Help menu's addresses, opened by the desktop; an address no application opens gets an alert
// that says so and shows it.
namespace HelpLinks {

void open(const QUrl &address);
// The guide as installed beside the program, with its pictures, in a window of its own; one
// window however often it is asked for.
void doShowUserGuide();
void doSendUsEmail();
void doVisitOurWebsite();
void doShowUsersForum();

} // namespace HelpLinks
