/*
 * Collects a profile name, Apple ID, team ID and app-specific password and hands them to
 * NotarytoolProfileWorkflow. The constructor prefills the first two from the defaults and the
 * job's window, then wires the buttons. Pressing the save button runs save(), which either shows
 * the workflow's objection and stays open, or passes the request on and closes. Accepted therefore
 * means that the request was handed over; the sheet looks at no result of the store.
 */
#include "gui/NotarytoolProfileSheet.h"

#include "job/ApplicationContext.h"
#include "job/JobContext.h"
#include "job/NotarytoolProfileWorkflow.h"
#include "job/SettingsKeys.h"
#include "job/WindowValues.h"
#include "platform/Defaults.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int sheetWidth = 460;
// Offered when the saved profile name is empty; a saved "team-b" is shown instead of it.
const QString defaultProfile = QStringLiteral("kestrane-notary");
} // namespace

NotarytoolProfileSheet::NotarytoolProfileSheet(JobContext &job, QWidget *parent)
    : QDialog(parent)
    , m_job(job)
    , m_profileField(new QLineEdit(this))
    , m_appleIDField(new QLineEdit(this))
    , m_teamIDField(new QLineEdit(this))
    , m_passwordField(new QLineEdit(this))
    , m_problem(new QLabel(this))
    , m_saveButton(new QPushButton(QStringLiteral("Save Profile"), this))
{
    setObjectName(QStringLiteral("notarytoolProfileSheet"));
    setWindowTitle(QStringLiteral("notarytool Keychain Profile"));
    m_profileField->setObjectName(QStringLiteral("profileNameField"));
    m_appleIDField->setObjectName(QStringLiteral("profileAppleIDField"));
    m_teamIDField->setObjectName(QStringLiteral("profileTeamIDField"));
    m_passwordField->setObjectName(QStringLiteral("profilePasswordField"));
    m_saveButton->setObjectName(QStringLiteral("profileSaveButton"));
    m_problem->setObjectName(QStringLiteral("profileProblemLabel"));
    m_passwordField->setEchoMode(QLineEdit::Password);
    // Only a hint: the field has no validator, so whatever is typed reaches refusalOf() in save().
    m_teamIDField->setPlaceholderText(QStringLiteral("10 capital letters and digits"));

    const QString saved = job.appDelegate().defaults().stringValue(SettingsKeys::notarytoolProfile);
    m_profileField->setText(saved.isEmpty() ? defaultProfile : saved);
    m_appleIDField->setText(job.values().text(TextRole::appleIDField).trimmed());

    auto *intro =
        new QLabel(QStringLiteral("notarytool checks these with Apple, then keeps them in the login "
                                  "keychain; notarizing with notarytool uses the profile from then on."),
            this);
    intro->setWordWrap(true);
    m_problem->setWordWrap(true);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Profile name:"), m_profileField);
    form->addRow(QStringLiteral("Apple ID:"), m_appleIDField);
    form->addRow(QStringLiteral("Team ID:"), m_teamIDField);
    form->addRow(QStringLiteral("App-specific password:"), m_passwordField);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(m_saveButton, QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    m_saveButton->setDefault(true);
    // Connected to save() instead of accept(), because a refused request must leave the sheet open
    // with its entries intact.
    connect(m_saveButton, &QPushButton::clicked, this, &NotarytoolProfileSheet::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(m_problem);
    layout->addWidget(buttons);
    setMinimumWidth(sheetWidth);
}

void NotarytoolProfileSheet::save()
{
    // Filled by position, so the order must follow the members of ProfileRequest. Spaces around
    // the first three are dropped, but the password goes on exactly as typed.
    NotarytoolProfileWorkflow::ProfileRequest request{m_profileField->text().trimmed(),
        m_appleIDField->text().trimmed(), m_teamIDField->text().trimmed(), m_passwordField->text()};
    if (const QString refusal = NotarytoolProfileWorkflow::refusalOf(request); !refusal.isEmpty()) {
        m_problem->setText(refusal);
        return;
    }
    // Cleared only after the refusal check, so a refused user need not type it again; the request
    // holds its own copy.
    m_passwordField->clear();
    NotarytoolProfileWorkflow::store(m_job, std::move(request));
    accept();
}
