// Reading the Notary REST API's answers: which failure an answer means (App Store Connect's JSON
// errors, S3's XML ones, Retry-After), and where a submission's object may be uploaded to.
#include "notary/NotaryApi.h"

#include <QTest>

using Kind = NotaryApi::Failure::Kind;
// QTest stores column values as QVariant, so addColumn<Kind> and QFETCH(Kind, ...) need Kind known
// to the metatype system. The macro belongs at global scope, ahead of the class that uses it.
Q_DECLARE_METATYPE(Kind)

class TestNotaryApi : public QObject {
    Q_OBJECT

private slots:
    // QTest pairs this with failureOfAnAnswer() by the _data suffix. Each row streams its values
    // in the order of the columns and with exactly their types, hence the explicit QByteArray()
    // and QStringLiteral() around empty or literal values.
    void failureOfAnAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("retryAfter"); // empty: no header
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("retryAfterSeconds"); // -1: none
        const QByteArray notAuthorized = R"({"errors": [{"status": "401", "code": "NOT_AUTHORIZED",
            "title": "Authentication credentials are missing or invalid.", "detail": "Provide a token."}]})";
        // Title and detail are both present, so the expected text joins them with one space. The
        // 403 row has a title alone and the 404 row a detail alone, and neither gains a stray
        // space.
        QTest::newRow("401") << 401 << notAuthorized << QByteArray() << Kind::Unauthorized
                             << QStringLiteral("NOT_AUTHORIZED")
                             << QStringLiteral(
                                    "Authentication credentials are missing or invalid. Provide a token.")
                             << -1;
        QTest::newRow("403") << 403
                             << QByteArray(R"({"errors": [{"code": "FORBIDDEN_ERROR", "title": "No."}]})")
                             << QByteArray() << Kind::Forbidden << QStringLiteral("FORBIDDEN_ERROR")
                             << QStringLiteral("No.") << -1;
        QTest::newRow("404") << 404
                             << QByteArray(R"({"errors": [{"code": "NOT_FOUND", "detail": "No such id."}]})")
                             << QByteArray() << Kind::NotFound << QStringLiteral("NOT_FOUND")
                             << QStringLiteral("No such id.") << -1;
        // The blanks around 42 check that the header value is trimmed before it is read as a
        // number.
        QTest::newRow("429 in seconds")
            << 429 << QByteArray(R"({"errors": [{"code": "RATE_LIMIT_EXCEEDED", "title": "Slow."}]})")
            << QByteArray(" 42 ") << Kind::RateLimited << QStringLiteral("RATE_LIMIT_EXCEEDED")
            << QStringLiteral("Slow.") << 42;
        // Retry-After may also be a date. One already past gives 0, which is a known wait and not
        // the -1 of a missing header, and the result does not depend on the day the test runs. The
        // empty body leaves the code empty and the text falls back to the status sentence.
        QTest::newRow("429 with a date in the past")
            << 429 << QByteArray() << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") << Kind::RateLimited
            << QString() << QStringLiteral("The service answered HTTP status 429.") << 0;
        // The status gives the same kind as for the JSON 403, while code and text come from the
        // XML elements.
        QTest::newRow("S3 refusal")
            << 403
            << QByteArray("<?xml version=\"1.0\"?><Error><Code>SignatureDoesNotMatch</Code>"
                          "<Message>The signature differs.</Message><RequestId>1</RequestId></Error>")
            << QByteArray() << Kind::Forbidden << QStringLiteral("SignatureDoesNotMatch")
            << QStringLiteral("The signature differs.") << -1;
        // A request to slow down that arrives as 503 stays a Server failure; only the 429 rows
        // expect RateLimited.
        QTest::newRow("S3 slow down")
            << 503 << QByteArray("<Error><Code>SlowDown</Code><Message>Reduce.</Message></Error>")
            << QByteArray() << Kind::Server << QStringLiteral("SlowDown") << QStringLiteral("Reduce.") << -1;
        // The body is neither of the two error formats, so none of its HTML may reach the text.
        QTest::newRow("proxy page") << 502 << QByteArray("<html>Bad gateway</html>") << QByteArray()
                                    << Kind::Server << QString()
                                    << QStringLiteral("The service answered HTTP status 502.") << -1;
        // A redirect is reported as a failure instead of being taken for success.
        QTest::newRow("redirect") << 302 << QByteArray() << QByteArray() << Kind::Refused << QString()
                                  << QStringLiteral("The service answered HTTP status 302.") << -1;
    }
    void failureOfAnAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, retryAfter);
        QFETCH(Kind, kind);
        QFETCH(QString, code);
        QFETCH(QString, text);
        QFETCH(int, retryAfterSeconds);
        HttpExchange::Answer answer{status, body, {}};
        // The key is inserted in lower case, and only if the row has a value, so the other rows
        // test an answer with no such header at all.
        if (!retryAfter.isEmpty())
            answer.headers.insert("retry-after", retryAfter);
        const std::optional<NotaryApi::Failure> failure = NotaryApi::failureOf(answer);
        // A failed QVERIFY returns from the test, so the dereferences below run only with a value
        // present.
        QVERIFY(failure);
        QCOMPARE(failure->kind, kind);
        QCOMPARE(failure->httpStatus, status);
        QCOMPARE(failure->code, code);
        QCOMPARE(failure->text, text);
        // Folds the optional into the column's int: 42 s gives 42, a past date gives 0, and no
        // value gives -1.
        QCOMPARE(failure->retryAfter ? int(failure->retryAfter->count()) : -1, retryAfterSeconds);
        // The same body under status 200 is no failure: the status decides, even when the body
        // holds an error document.
        QVERIFY(!NotaryApi::failureOf({200, body, {}}));
    }

    void objectAddress_data()
    {
        QTest::addColumn<QString>("uploadBase"); // empty: Apple's
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("address"); // empty: refused
        // With the default endpoints the bucket becomes part of the host name, and the slash
        // inside the object remains a path separator.
        QTest::newRow("Apple's bucket host")
            << QString() << QStringLiteral("notary-submissions-prod") << QStringLiteral("prod/AB12-CD")
            << QStringLiteral("https://notary-submissions-prod.s3.us-west-2.amazonaws.com/prod/AB12-CD");
        // With an upload base the bucket becomes a path segment after the base's own path, and the
        // base's trailing slash is not doubled.
        QTest::newRow("path style") << QStringLiteral("http://127.0.0.1:8080/s3/") << QStringLiteral("bucket")
                                    << QStringLiteral("prod/ID")
                                    << QStringLiteral("http://127.0.0.1:8080/s3/bucket/prod/ID");
        // Left as they are, ? would start a query and # a fragment, cutting the object's name
        // short. They become %3F and %23, the blank %20.
        QTest::newRow("object characters are encoded")
            << QString() << QStringLiteral("bucket") << QStringLiteral("prod/a b?c#d")
            << QStringLiteral("https://bucket.s3.us-west-2.amazonaws.com/prod/a%20b%3Fc%23d");
        // The bucket is placed at the front of the host name, so a slash in it would end the host
        // early and send the upload to evil.example.com.
        QTest::newRow("bucket naming another host")
            << QString() << QStringLiteral("evil.example.com/x") << QStringLiteral("prod/ID") << QString();
        QTest::newRow("bucket with a port")
            << QString() << QStringLiteral("bucket:80") << QStringLiteral("o") << QString();
        // Resolved against /s3/bucket/, the two .. steps would lead to /notary/v2/x, outside both
        // the bucket and the base.
        QTest::newRow("object climbing out")
            << QStringLiteral("http://127.0.0.1:8080/s3/") << QStringLiteral("bucket")
            << QStringLiteral("../../notary/v2/x") << QString();
        QTest::newRow("empty object") << QString() << QStringLiteral("bucket") << QString() << QString();
    }
    void objectAddress()
    {
        QFETCH(QString, uploadBase);
        QFETCH(QString, bucket);
        QFETCH(QString, object);
        QFETCH(QString, address);
        // Default endpoints already hold Apple's upload address; only rows with a base replace it.
        NotaryApi::Endpoints endpoints;
        if (!uploadBase.isEmpty())
            endpoints.upload = QUrl(uploadBase);
        const Result<QUrl> made = NotaryApi::objectAddress(endpoints, bucket, object);
        QCOMPARE(made.ok(), !address.isEmpty());
        // FullyEncoded is needed because the default formatting may show %20 as a blank, which
        // would hide whether the encoding took place.
        if (made)
            QCOMPARE(made->toString(QUrl::FullyEncoded), address);
    }
};

QTEST_GUILESS_MAIN(TestNotaryApi)
#include "tst_notaryapi.moc"
