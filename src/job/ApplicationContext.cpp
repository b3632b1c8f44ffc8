/*
 * Holds what jobs share and announces changes to it. The setters for identities, tool details and
 * launch state compare, store, then emit, so a slot reads the new value and an equal one stays
 * silent. The constructor fills the store, key source, document list and both runners, which lets
 * the accessors dereference without a check. Notary clients are made here on request, and those
 * that need settings get a reference to this context.
 */
#include "job/ApplicationContext.h"

#include "job/AltoolNotaryClient.h"
#include "job/ApiNotaryClient.h"
#include "job/CredentialStore.h"
#include "job/NotaryServices.h"
#include "job/NotarytoolNotaryClient.h"
#include "job/StoredApiKeySource.h"
#include "tasks/TavoTaskMaster.h"

namespace {

// The list of a context without windows: no documents, every title its base.
class NoDocuments final : public DocumentList {
public:
    // The base is not checked against other titles, so two windows with the same base get the same
    // name.
    QString uniqueWindowNameFrom(const std::optional<QString> &base, const JobContext *) const override
    {
        return base.value_or(QStringLiteral("Untitled"));
    }
    void removeWindowController(MainWinController *) override { }
};

DocumentList &noDocuments()
{
    static NoDocuments none;
    return none;
}

} // namespace

ApplicationContext::ApplicationContext(Defaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_credentialStore(std::make_unique<InMemoryCredentialStore>(false))
    , m_apiKeySource(std::make_shared<StoredApiKeySource>(*this))
    , m_documents(&noDocuments())
{
    // Made at once so that no reader can meet a missing runner.
    createTaskMasters();
}

ApplicationContext::~ApplicationContext() = default;

void ApplicationContext::setDocuments(DocumentList *documents)
{
    m_documents = documents ? documents : &noDocuments();
}

void ApplicationContext::setCredentialStore(std::unique_ptr<CredentialStore> store)
{
    // The previous store is destroyed here, so references obtained earlier from credentialStore()
    // dangle. The new pointer must not be null, because that accessor dereferences it unchecked.
    m_credentialStore = std::move(store);
}

std::unique_ptr<NotaryClient> ApplicationContext::makeNotaryClient(NotaryService service)
{
    switch (service) {
    case NotaryService::Api:
        // Keys imported into the keyring are read through the context's source.
        return std::make_unique<ApiNotaryClient>(*this, m_apiKeySource, ApiNotaryClient::Limits());
    case NotaryService::Notarytool:
        return std::make_unique<NotarytoolNotaryClient>();
    // These cases leave the switch and share the altool client made after it.
    case NotaryService::Automatic:
    case NotaryService::Altool:
        break;
    }
    return std::make_unique<AltoolNotaryClient>(*this);
}

void ApplicationContext::setIdentities(const QStringList &identities)
{
    if (identities == m_identities)
        return;
    m_identities = identities;
    emit identitiesChanged();
}

void ApplicationContext::setInstallerIdentities(const QStringList &identities)
{
    if (identities == m_installerIdentities)
        return;
    m_installerIdentities = identities;
    emit installerIdentitiesChanged();
}

void ApplicationContext::setAltoolPath(const QString &path)
{
    if (path == m_altoolPath)
        return;
    m_altoolPath = path;
    emit altoolPathChanged();
}

void ApplicationContext::setAltoolVersionNumber(uint version)
{
    if (version == m_altoolVersionNumber)
        return;
    m_altoolVersionNumber = version;
    emit altoolVersionNumberChanged();
}

void ApplicationContext::setLaunching(bool launching)
{
    if (launching == m_launching)
        return;
    m_launching = launching;
    emit launchingChanged();
}

void ApplicationContext::createTaskMasters()
{
    // A runner that exists is kept, so repeated calls are harmless and references handed out by
    // the accessors stay valid.
    if (!m_taskMaster)
        m_taskMaster = std::make_unique<TavoTaskMaster>();
    if (!m_uploadTaskMaster)
        m_uploadTaskMaster = std::make_unique<TavoTaskMaster>();
}

TavoTaskMaster &ApplicationContext::taskMaster() const
{
    return *m_taskMaster;
}

TavoTaskMaster &ApplicationContext::uploadTaskMaster() const
{
    return *m_uploadTaskMaster;
}

void ApplicationContext::setDropDMGConfigNames(const QStringList &names, bool hasDropDMG)
{
    // The two values are compared and announced separately. When both change, slots of the first
    // signal still read the old hasDropDMG.
    if (names != m_dropDMGConfigNames) {
        m_dropDMGConfigNames = names;
        emit dropDMGConfigNamesChanged();
    }
    if (hasDropDMG != m_hasDropDMG) {
        m_hasDropDMG = hasDropDMG;
        emit hasDropDMGChanged();
    }
}
