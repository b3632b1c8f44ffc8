/*
 * Turns codesign's argument list into a CodesignArguments. Parser walks the list once: words
 * without a leading dash become paths, while long options and the letters of a short cluster are
 * both reduced to a long name and handed to apply(), which stores the setting and may take the
 * next argument as its value. The mode is settled by resolveMode() only after the whole list is
 * read, because the meaning of -v depends on the other options. The first bad option ends the
 * parse with an error, and so does a list without paths.
 */
#include "CodesignArguments.h"

namespace {

using Parsed = Result<CodesignArguments>;

// Short options that take a value.
bool takesValue(QChar option)
{
    // Has to agree with the options for which apply() calls needValue(). Without 'o' here,
    // "-oruntime" would be read as a cluster of the letters o, r, u and so on instead of the value
    // "runtime".
    return option == QLatin1Char('s') || option == QLatin1Char('o') || option == QLatin1Char('i')
        || option == QLatin1Char('r') || option == QLatin1Char('R') || option == QLatin1Char('P');
}

// Maps a letter to the long name apply() knows, so both spellings share one implementation. An
// empty result marks an unknown letter, which run() reports as illegal.
QString longName(QChar option)
{
    switch (option.unicode()) {
    case 's':
        return QStringLiteral("sign");
    case 'o':
        return QStringLiteral("options");
    case 'i':
        return QStringLiteral("identifier");
    case 'r':
        return QStringLiteral("requirements");
    case 'R':
        return QStringLiteral("test-requirement");
    case 'P':
        return QStringLiteral("pagesize");
    case 'f':
        return QStringLiteral("force");
    case 'd':
        return QStringLiteral("display");
    case 'v':
        return QStringLiteral("verify");
    default:
        return QString();
    }
}

// Holds the state of a single parse. Settings and counts build up in the members, so each command
// line needs a fresh Parser, as parse() gives it.
class Parser {
public:
    Parsed run(const QStringList &arguments)
    {
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            const QString &argument = arguments[i];
            // A lone "-" counts as a path only when it stands by itself; in "-s -" it has already
            // been taken as the identity by needValue().
            if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
                m_result.paths.append(argument);
                continue;
            }
            if (argument.startsWith(QLatin1String("--"))) {
                const qsizetype equals = argument.indexOf(QLatin1Char('='));
                // In "--timestamp=none" the "=" is at index 11, so 9 characters from index 2 give
                // "timestamp". Without "=" the length -1 takes the whole rest.
                const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
                std::optional<QString> value;
                if (equals >= 0)
                    value = argument.mid(equals + 1);
                if (!apply(name, value, arguments, i))
                    return Parsed::failure(m_error);
                continue;
            }
            for (qsizetype c = 1; c < argument.size(); ++c) {
                const QChar option = argument[c];
                const QString name = longName(option);
                if (name.isEmpty())
                    return Parsed::failure(QStringLiteral("codesign: illegal option -- %1").arg(option));
                std::optional<QString> value;
                // The rest of the cluster is the value, so "-sID" gives "ID". In "-fs ID" the s
                // comes last, value stays unset and needValue() takes the next argument.
                if (takesValue(option) && c + 1 < argument.size()) {
                    value = argument.mid(c + 1);
                    // Ends the loop over the cluster, since its remaining characters belong to the
                    // value.
                    c = argument.size();
                }
                if (!apply(name, value, arguments, i))
                    return Parsed::failure(m_error);
            }
        }
        resolveMode();
        if (m_result.paths.isEmpty())
            return Parsed::failure(QStringLiteral(
                "Usage: codesign -s identity [-fv*] [-o flags] [-r reqs] [-i ident] path ... # sign\n"
                "       codesign -v [-v*] [-R=<req string>|-R <req file path>] path|[+]pid ... # verify\n"
                "       codesign -d [options] path ... # display contents"));
        return m_result;
    }

private:
    // Makes sure value is set. One given inline wins; otherwise the next argument is taken even if
    // it starts with a dash, which "-s -" relies on. i is the index of the loop in run(), so
    // advancing it keeps the value from being read again as a path or option.
    bool needValue(
        const QString &name, std::optional<QString> &value, const QStringList &arguments, qsizetype &i)
    {
        if (value)
            return true;
        if (i + 1 >= arguments.size()) {
            m_error = QStringLiteral("codesign: option requires an argument -- %1").arg(name);
            return false;
        }
        value = arguments[++i];
        return true;
    }

    bool apply(const QString &name, std::optional<QString> value, const QStringList &arguments, qsizetype &i)
    {
        CodesignArguments &r = m_result;
        if (name == QLatin1String("sign")) {
            if (!needValue(name, value, arguments, i))
                return false;
            r.identity = *value;
        } else if (name == QLatin1String("options")) {
            if (!needValue(name, value, arguments, i))
                return false;
            // Adds to the earlier flags, so "-o runtime,hard -o kill" gives three. The digest
            // algorithms below are replaced by a later option instead.
            r.optionFlags += value->split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else if (name == QLatin1String("arch")) {
            if (!needValue(name, value, arguments, i))
                return false;
            r.architecture = *value;
        } else if (name == QLatin1String("identifier")) {
            if (!needValue(name, value, arguments, i))
                return false;
            r.identifier = *value;
        } else if (name == QLatin1String("entitlements")) {
            if (!needValue(name, value, arguments, i))
                return false;
            r.entitlementsPath = *value;
        } else if (name == QLatin1String("digest-algorithm")) {
            if (!needValue(name, value, arguments, i))
                return false;
            r.digestAlgorithms = value->split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else if (name == QLatin1String("timestamp")) {
            // The value counts only when written with "=", so in "--timestamp My.app" the second
            // word remains a path.
            r.timestamp = !value || *value != QLatin1String("none");
        } else if (name == QLatin1String("verbose")) {
            // "--verbose=3" sets 3, whatever came before, and the bare option adds one. toInt()
            // gives 0 for text that is no number, which qMax raises to 1.
            r.verbosity = value ? qMax(1, value->toInt()) : r.verbosity + 1;
        } else if (name == QLatin1String("verify")) {
            ++m_verifyCount;
        } else if (name == QLatin1String("display")) {
            m_display = true;
        } else if (name == QLatin1String("deep")) {
            r.deep = true;
        } else if (name == QLatin1String("force")) {
            r.force = true;
        } else if (name == QLatin1String("strict")) {
            r.strict = true;
        } else if (name == QLatin1String("requirements") || name == QLatin1String("test-requirement")
            || name == QLatin1String("pagesize") || name == QLatin1String("keychain")) {
            // The value is dropped, but it must still be consumed or it would end up among the
            // paths.
            if (!needValue(name, value, arguments, i))
                return false;
        } else if (name == QLatin1String("preserve-metadata")
            || name == QLatin1String("generate-entitlement-der") || name == QLatin1String("all-architectures")
            || name == QLatin1String("check-notarization")) {
            // accepted, nothing to do here
        } else {
            m_error = QStringLiteral("codesign: unrecognized option `--%1'").arg(name);
            return false;
        }
        return true;
    }

    // -v asks for verification alone; next to another action it means --verbose, and each further
    // -v of a verification raises the verbosity.
    void resolveMode()
    {
        CodesignArguments &r = m_result;
        // An identity outranks -d, and -d outranks -v. "-dvv" displays with verbosity 2, while
        // "-vv" verifies with verbosity 1 because the first -v chose the action. With none of the
        // three the mode keeps its default, Sign, with an empty identity, which main() refuses.
        if (!r.identity.isEmpty()) {
            r.mode = CodesignArguments::Mode::Sign;
            r.verbosity += m_verifyCount;
        } else if (m_display) {
            r.mode = CodesignArguments::Mode::Display;
            r.verbosity += m_verifyCount;
        } else if (m_verifyCount > 0) {
            r.mode = CodesignArguments::Mode::Verify;
            r.verbosity += m_verifyCount - 1;
        }
    }

    CodesignArguments m_result;
    QString m_error;
    int m_verifyCount = 0;
    bool m_display = false;
};

} // namespace

Result<CodesignArguments> CodesignArguments::parse(const QStringList &arguments)
{
    return Parser().run(arguments);
}
