#pragma once

#include "job/ApplicationContext.h"
#include "job/JobWindow.h"
#include "job/ScriptCommand.h"
#include "job/SettingsKeys.h"
#include "platform/Defaults.h"
#include "tasks/TavoTaskResponse.h"

#include <QList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

// A tool's result as a test needs it.
inline TavoTaskResponse toolResponse(qint64 status, const QByteArray &out, const QByteArray &err = {})
{
    TavoTaskResponse result;
    result.status = status;
    result.outputData = out;
    result.errorData = err;
    return result;
}

// An application context over a private defaults file, with the window list of a test.
class TestContext final : public ApplicationContext, public DocumentList {
public:
    explicit TestContext(Defaults &defaults)
        : ApplicationContext(defaults)
    {
        setDocuments(this);
    }

    QString uniqueWindowNameFrom(const std::optional<QString> &base, const JobContext *) const override
    {
        return base.value_or(QStringLiteral("Untitled"));
    }
    void removeWindowController(MainWinController *controller) override { removed.append(controller); }

    QList<MainWinController *> removed;
};

// A defaults store in a temporary folder with the application settings registered.
struct TestDefaults {
    TestDefaults()
        : store(dir.filePath(QStringLiteral("defaults.plist")))
    {
        store.registerDefaults(SettingsKeys::registeredSettings());
    }
    QTemporaryDir dir;
    Defaults store;
};

// Records every sheet; answers at once with answerAtOnce, else when the test calls answer().
class FakeJobWindow final : public JobWindow {
public:
    struct Sheet {
        QString title;
        QString text;
        QStringList buttons;
    };

    void showAlertSheet(const QString &title, const QString &text, const QStringList &buttons,
        std::function<void(int)> onEnd) override
    {
        sheets.append({title, text, buttons});
        pending = std::move(onEnd);
        if (answerAtOnce)
            answer(buttonAtOnce);
    }
    // Answers with panelAnswer (empty: cancelled) and keeps the options it was shown with.
    void showOpenPanel(
        const OpenPanelOptions &options, std::function<void(const QList<QUrl> &)> onEnd) override
    {
        panels.append(options);
        onEnd(panelAnswer);
    }
    void beginProviderSheet(std::function<void(int, int)> onEnd) override
    {
        providerSheet = ProviderSheet{};
        providerSheet->onEnd = std::move(onEnd);
    }
    void showProviderChooser(const QStringList &entries) override
    {
        if (providerSheet) {
            providerSheet->page = ProviderSheet::chooserPage;
            providerSheet->entries = entries;
        }
    }
    void showProviderMessage(const QString &title, const QString &text) override
    {
        if (providerSheet) {
            providerSheet->page = ProviderSheet::messagePage;
            providerSheet->title = title;
            providerSheet->text = text;
        }
    }
    // OK (1) with the chooser's entry, or Cancel (0); the sheet closes.
    void answerProviderSheet(int returnCode, int selectedEntry = -1)
    {
        if (!providerSheet)
            return;
        auto onEnd = std::move(providerSheet->onEnd);
        providerSheet.reset();
        onEnd(returnCode, selectedEntry);
    }

    void beep() override { ++beeps; }
    bool endEditing() override
    {
        ++editsEnded;
        return !refusesToEndEditing;
    }
    void focusField(const QString &roleName) override { focused.append(roleName); }
    void revealFile(const QString &path) override { revealed.append(path); }
    void printLog() override { }
    void runPageLayout() override { }
    void closeWindow() override { }
    QString title() const override { return m_title; }
    void setTitle(const QString &title) override { m_title = title; }

    bool hasPendingSheet() const { return bool(pending); }
    void answer(int button)
    {
        auto onEnd = std::move(pending);
        pending = nullptr;
        if (onEnd)
            onEnd(button);
    }

    // The provider sheet while it is open.
    struct ProviderSheet {
        static constexpr int waitingPage = 0;
        static constexpr int chooserPage = 1;
        static constexpr int messagePage = 2;
        int page = waitingPage;
        QStringList entries;
        QString title;
        QString text;
        std::function<void(int, int)> onEnd;
    };

    bool answerAtOnce = false;
    // Answer the alert sheets with this button when answering at once.
    int buttonAtOnce = 0;
    // A field keeps the focus (its value is refused).
    bool refusesToEndEditing = false;
    std::optional<ProviderSheet> providerSheet;
    QList<Sheet> sheets;
    QList<OpenPanelOptions> panels;
    QList<QUrl> panelAnswer;
    QStringList revealed;
    QStringList focused;
    int beeps = 0;
    int editsEnded = 0;

private:
    std::function<void(int)> pending;
    QString m_title = QStringLiteral("Untitled");
};

// Records what the job did to the command; counts answers so a second one shows.
class FakeScriptCommand final : public ScriptCommand {
public:
    void suspendExecution() override { suspended = true; }
    void setScriptErrorNumber(int number) override { errorNumber = number; }
    void setScriptErrorString(const QString &text) override { errorString = text; }
    void setScriptErrorOffendingObjectDescriptor(const QString &text) override { offendingObject = text; }
    void resumeExecutionWithResult(const std::optional<QVariant> &value) override
    {
        ++answers;
        result = value;
        if (onResume)
            onResume();
    }
    QVariant evaluatedArgument(const QString &key) const override { return arguments.value(key); }

    bool suspended = false;
    std::optional<int> errorNumber;
    std::optional<QString> errorString;
    std::optional<QString> offendingObject;
    std::optional<QVariant> result;
    int answers = 0;
    std::function<void()> onResume; // runs when the command is answered
    QVariantMap arguments; // the command's optional arguments
};
