// kestra-cli migrate between a SQLite file and a PostgreSQL server that the test runner starts
// (scripts/pg-test-cluster), with the migration killed in the middle and run again.
#include "history/historydb.h"
#include "history/localtime.h"
#include "history/pager.h"
#include "pgstores.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

struct Run {
    int code = -1;
    QList<QJsonObject> steps; // --json lines
    QString errors;
};

Run migrate(const QStringList& args, const QString& zone = QString())
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    if (!zone.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TZ"), zone);
        p.setProcessEnvironment(env);
    }
    p.start(QStringLiteral(KESTRA_CLI), QStringList { QStringLiteral("migrate") } + args);
    Run r;
    if (!p.waitForFinished(240000))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            r.steps << QJsonDocument::fromJson(line).object();
    }
    r.errors = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// Starts a migration and kills it (SIGKILL) once it has finished `days` days. Returns the days
// it reported.
QList<QJsonObject> migrateAndKill(const QString& from, const QString& to, int days)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral(KESTRA_CLI), { QStringLiteral("migrate"), from, to, QStringLiteral("--json") });
    QList<QJsonObject> seen;
    QByteArray pending;
    QDeadlineTimer deadline(120000);
    while (seen.size() < days && !deadline.hasExpired() && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(100);
        pending += p.readAllStandardOutput();
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QJsonObject step = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            if (step.value(QStringLiteral("step")).toString() == u"day")
                seen << step;
        }
    }
    ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    p.waitForFinished(10000);
    return seen;
}

ChistoryRec makeEvent(const QString& id, qint64 t, int i)
{
    ChistoryRec r;
    r.hPagerID = id;
    r.hDateTime = t;
    r.hType = 3 + i % 5;
    r.hAlarm = i % 31 == 0 ? 0x002 : 0;
    r.hValue = 0.1 * (i % 1000) + 1e-9 * i; // values whose last bits matter
    r.hValue2 = i % 3 == 0 ? -1 : 2.5 * i;
    r.hPrecision = i % 4 == 0 ? -1 : i % 60;
    r.hVariation = i % 7;
    r.hID = ChistoryRec::makeKey(id, t);
    if (i % 9 == 0)
        r.hComment = QStringLiteral("note %1: \"quoted\", it's \u00b5Sv/h\nsecond line").arg(i);
    else if (i % 9 == 1)
        r.hComment = QStringLiteral(" ");
    return r;
}

qint64 count(const QSqlDatabase& db)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SELECT count(*) FROM History")) && q.next() ? q.value(0).toLongLong() : -1;
}

QString nameOf(const QSqlDatabase& db, const QString& id)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT pName FROM Pagers WHERE pID = ?"));
    q.addBindValue(id);
    if (!q.exec() || !q.next())
        return QStringLiteral("<no row>");
    return q.value(0).isNull() ? QStringLiteral("<null>") : q.value(0).toString();
}

} // namespace

class MigrateTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_original = m_dir.filePath(QStringLiteral("original.db"));
        HistoryDb* db = m_store.open(m_original, HistoryDb::OpenMode::Create);
        QVERIFY(db);
        // Four instruments over twelve days, one of them with a day of several batches.
        const QStringList ids { QStringLiteral("KESTRA #1001"), QStringLiteral("KESTRA #1002"),
            QStringLiteral("KESTRA #1003"), QStringLiteral("O'Brien \"7\"") };
        int i = 0;
        for (const QString& id : ids) {
            std::vector<ChistoryRec> batch;
            for (int day = 0; day < 12; ++day) {
                const qint64 midnight = *LocalTime::fromLocal(2021, 3, 20 + day);
                for (int k = 0; k < 300; ++k, ++i)
                    batch.push_back(makeEvent(id, midnight + k * 97, i));
            }
            QVERIFY(db->insertEvents(batch));
        }
        std::vector<ChistoryRec> big;
        // From the day of the change to summer time into the next.
        const qint64 bigDay = *LocalTime::fromLocal(2021, 3, 28);
        for (int k = 0; k < 7000; ++k, ++i)
            big.push_back(makeEvent(ids[0], bigDay + 5 + k * 12, i));
        QVERIFY(db->insertEvents(big));
        CPager named(ids[0]);
        named.setName(QStringLiteral("Кухня, 2nd floor"));
        QVERIFY(db->saveInstrumentName(named));
        QSqlQuery q(db->connection());
        QVERIFY(q.exec(QStringLiteral("INSERT INTO Pagers (pID, pName) VALUES ('KESTRA #1002', NULL)")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO Pagers (pID, pName) VALUES ('KESTRA #9999', 'no events')")));
        QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM (SELECT DISTINCT hPagerID, hDate FROM History)")));
        QVERIFY(q.next());
        m_days = q.value(0).toInt();
        q.finish();
        m_events = count(db->connection());
        QCOMPARE(m_events, qint64(4 * 12 * 300 + 7000));
        m_expected = pgstores::rows(db->connection());
        m_store.close();
        m_source = pgstores::open(QStringLiteral("original"), m_original);
    }

    void cleanupTestCase()
    {
        m_store.close();
        m_source = QSqlDatabase();
        for (const QString& name : QSqlDatabase::connectionNames())
            QSqlDatabase::removeDatabase(name);
    }

    // SQLite to PostgreSQL and back, each killed after a few days and run again: every event
    // once with every field and comment, every name, and the second run passes over the days
    // the first one finished.
    void bothWaysKilledAndResumed()
    {
        QString error;
        const QString server = pgstores::createDatabase(QStringLiteral("migrated"), &error);
        QVERIFY2(!server.isEmpty(), qPrintable(error));
        const QString back = m_dir.filePath(QStringLiteral("back/again.db"));

        for (const auto& [from, to] : { std::pair(m_original, server), std::pair(server, back) }) {
            const QList<QJsonObject> before = migrateAndKill(from, to, 3);
            QCOMPARE(before.size(), 3);
            {
                QSqlDatabase partial = pgstores::open(QStringLiteral("partial"), to);
                const qint64 stored = count(partial);
                QVERIFY2(stored > 0 && stored < m_events, qPrintable(QString::number(stored)));
            }
            QSqlDatabase::removeDatabase(QStringLiteral("partial"));

            const Run resumed = migrate({ from, to, QStringLiteral("--json") });
            QVERIFY2(resumed.code == 0, qPrintable(resumed.errors));
            QStringList present, copied;
            for (const QJsonObject& step : resumed.steps) {
                const QString day = step.value(QStringLiteral("instrument")).toString() + u' '
                    + step.value(QStringLiteral("date")).toString();
                if (step.value(QStringLiteral("result")).toString() == u"present")
                    present << day;
                else if (step.value(QStringLiteral("result")).toString() == u"copied")
                    copied << day;
            }
            for (const QJsonObject& step : before) {
                QVERIFY2(present.contains(step.value(QStringLiteral("instrument")).toString() + u' '
                             + step.value(QStringLiteral("date")).toString()),
                    qPrintable(present.join(u',')));
            }
            QVERIFY(!copied.isEmpty());
            QCOMPARE(present.size() + copied.size(), m_days);
            const QJsonObject finished = resumed.steps.last();
            QCOMPARE(finished.value(QStringLiteral("step")).toString(), QStringLiteral("finished"));
            QCOMPARE(finished.value(QStringLiteral("ok")).toBool(), true);
            QCOMPARE(finished.value(QStringLiteral("targetEvents")).toInteger(), m_events);

            QSqlDatabase result = pgstores::open(QStringLiteral("result"), to);
            QVERIFY(result.isOpen());
            QVERIFY(pgstores::rows(result) == m_expected);
            QCOMPARE(nameOf(result, QStringLiteral("KESTRA #1001")), QStringLiteral("Кухня, 2nd floor"));
            QCOMPARE(nameOf(result, QStringLiteral("KESTRA #1002")), QStringLiteral("<null>"));
            QCOMPARE(nameOf(result, QStringLiteral("KESTRA #9999")), QStringLiteral("no events"));
            result = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("result"));
        }
        m_back = back;
    }

    // A copy that lost an event gets it back; one whose comment was changed is reported, for
    // that day only, with a non-zero exit status, and nothing is changed in the source.
    void repairsWhatIsMissingReportsWhatDiffers()
    {
        QVERIFY(!m_back.isEmpty());
        {
            QSqlDatabase copy = pgstores::open(QStringLiteral("copy"), m_back);
            QSqlQuery q(copy);
            QVERIFY(q.exec(QStringLiteral("DELETE FROM History WHERE hPagerID = 'KESTRA #1003' AND hDateTime = (SELECT "
                                          "max(hDateTime) FROM History WHERE hPagerID = 'KESTRA #1003')")));
            QCOMPARE(q.numRowsAffected(), 1);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("copy"));
        Run r = migrate({ m_original, m_back, QStringLiteral("--json") });
        QVERIFY2(r.code == 0, qPrintable(r.errors));
        int copiedOne = 0;
        for (const QJsonObject& step : r.steps)
            copiedOne += step.value(QStringLiteral("copied")).toInt() == 1 ? 1 : 0;
        QCOMPARE(copiedOne, 1);

        QString changedDay;
        {
            QSqlDatabase copy = pgstores::open(QStringLiteral("copy"), m_back);
            QSqlQuery q(copy);
            QVERIFY(q.exec(QStringLiteral("SELECT hDateTime FROM History WHERE hPagerID = 'KESTRA #1002' ORDER BY "
                                          "hDateTime LIMIT 1 OFFSET 400")));
            QVERIFY(q.next());
            const qint64 t = q.value(0).toLongLong();
            changedDay = LocalTime::format(t, "%Y-%m-%d");
            q.finish();
            QVERIFY(q.exec(QStringLiteral("UPDATE History SET hComment = 'changed' WHERE hPagerID = 'KESTRA #1002' AND "
                                          "hDateTime = %1")
                               .arg(t)));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("copy"));
        r = migrate({ m_original, m_back, QStringLiteral("--json") });
        QCOMPARE(r.code, 1);
        QStringList mismatches;
        for (const QJsonObject& step : r.steps) {
            if (step.value(QStringLiteral("result")).toString() == u"mismatch")
                mismatches << step.value(QStringLiteral("instrument")).toString() + u' '
                        + step.value(QStringLiteral("date")).toString() + u' '
                        + step.value(QStringLiteral("reason")).toString();
        }
        QCOMPARE(mismatches, QStringList { QStringLiteral("KESTRA #1002 %1 checksums").arg(changedDay) });
        QVERIFY2(r.errors.contains(QStringLiteral("1 mismatches")), qPrintable(r.errors));
        QCOMPARE(r.steps.last().value(QStringLiteral("ok")).toBool(true), false);
        QVERIFY(pgstores::rows(m_source) == m_expected);
    }

    // A name given in the target (a rename on the server) survives a later run and is
    // reported, not reverted; a missing one is added.
    void keepsTheTargetsNames()
    {
        QVERIFY(!m_back.isEmpty());
        {
            QSqlDatabase copy = pgstores::open(QStringLiteral("copy"), m_back);
            QSqlQuery q(copy);
            QVERIFY(q.exec(QStringLiteral("UPDATE Pagers SET pName = 'Lab' WHERE pID = 'KESTRA #1001'")));
            QVERIFY(q.exec(QStringLiteral("DELETE FROM Pagers WHERE pID = 'KESTRA #9999'")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("copy"));
        // (The comment changed by the test before still differs: that day alone is a mismatch.)
        const Run r = migrate({ m_original, m_back, QStringLiteral("--json") });
        QVERIFY2(r.code != -1, qPrintable(r.errors));
        QStringList kept;
        for (const QJsonObject& step : r.steps) {
            if (step.value(QStringLiteral("step")).toString() == u"name-kept")
                kept << step.value(QStringLiteral("instrument")).toString();
            QVERIFY(step.value(QStringLiteral("step")).toString() != u"name");
        }
        QCOMPARE(kept, QStringList { QStringLiteral("KESTRA #1001") });
        QSqlDatabase copy = pgstores::open(QStringLiteral("copy"), m_back);
        QCOMPARE(nameOf(copy, QStringLiteral("KESTRA #1001")), QStringLiteral("Lab"));
        QCOMPARE(nameOf(copy, QStringLiteral("KESTRA #9999")), QStringLiteral("no events"));
        copy = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("copy"));
    }

    // A source whose first days would keep their dates in another zone and a later one that
    // would not: refused before anything at all (names included) is written.
    void zoneCheckedBeforeTheFirstWrite()
    {
        const QString source = m_dir.filePath(QStringLiteral("zones.db"));
        {
            HistoryDb* db = m_store.open(source, HistoryDb::OpenMode::Create);
            QVERIFY(db);
            std::vector<ChistoryRec> events;
            for (int day = 1; day <= 3; ++day)
                events.push_back(makeEvent(QStringLiteral("A"), *LocalTime::fromLocal(2021, 6, day, 12), day));
            events.push_back(makeEvent(QStringLiteral("B"), *LocalTime::fromLocal(2021, 6, 5, 0, 30), 4));
            QVERIFY(db->insertEvents(events));
            CPager named(QStringLiteral("A"));
            named.setName(QStringLiteral("first"));
            QVERIFY(db->saveInstrumentName(named));
            m_store.close();
        }
        const QString to = m_dir.filePath(QStringLiteral("zones-to.db"));
        const Run r = migrate({ source, to }, QStringLiteral("UTC"));
        QCOMPARE(r.code, 1);
        QVERIFY2(r.errors.contains(QStringLiteral("B on 2021-06-05"))
                && r.errors.contains(QStringLiteral("nothing was copied")),
            qPrintable(r.errors));
        QSqlDatabase target = pgstores::open(QStringLiteral("zones"), to);
        QCOMPARE(count(target), qint64(0));
        QCOMPARE(nameOf(target, QStringLiteral("A")), QStringLiteral("<no row>"));
        target = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("zones"));
    }

    // A comment with a NUL (a file of an earlier version may hold one) no longer stops the
    // copy to a server at that day: it is mended, reported with its event, and the day agrees.
    void nulCommentReachesTheServer()
    {
        const QString source = m_dir.filePath(QStringLiteral("nul.db"));
        {
            HistoryDb* db = m_store.open(source, HistoryDb::OpenMode::Create);
            QVERIFY(db);
            std::vector<ChistoryRec> events;
            for (int k = 0; k < 10; ++k)
                events.push_back(makeEvent(QStringLiteral("N"), *LocalTime::fromLocal(2021, 7, 1, 8) + k * 60, 10 + k));
            QVERIFY(db->insertEvents(events));
            m_store.close();
        }
        // Written past the program, as an earlier version could have.
        {
            QSqlDatabase raw = pgstores::open(QStringLiteral("raw"), source);
            QSqlQuery q(raw);
            QVERIFY(q.prepare(QStringLiteral("UPDATE History SET hComment = ? WHERE hDateTime = ?")));
            q.addBindValue(QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b"));
            q.addBindValue(*LocalTime::fromLocal(2021, 7, 1, 8, 2));
            QVERIFY(q.exec());
            QCOMPARE(q.numRowsAffected(), 1);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
        QString error;
        const QString server = pgstores::createDatabase(QStringLiteral("nul"), &error);
        QVERIFY2(!server.isEmpty(), qPrintable(error));
        Run r = migrate({ source, server, QStringLiteral("--json") });
        QVERIFY2(r.code == 0, qPrintable(r.errors));
        bool reported = false;
        for (const QJsonObject& step : r.steps) {
            if (step.value(QStringLiteral("step")).toString() == u"text-mended")
                reported = step.value(QStringLiteral("first"))
                               .toString()
                               .contains(QStringLiteral("N at 2021-07-01 08:02:00"));
        }
        QVERIFY(reported);
        QSqlDatabase target = pgstores::open(QStringLiteral("nul-server"), server);
        QCOMPARE(count(target), qint64(10));
        target = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("nul-server"));
        r = migrate({ source, server, QStringLiteral("--json") });
        QVERIFY2(r.code == 0, qPrintable(r.errors));
        QCOMPARE(r.steps.last().value(QStringLiteral("ok")).toBool(), true);
    }

    // Mistakes on the command line or in the stores end at once with the usual statuses and
    // write nothing.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("zone");
        const QString missing = m_dir.filePath(QStringLiteral("missing.db"));
        const QString text = m_dir.filePath(QStringLiteral("notes.txt"));
        QFile notes(text);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("not a database at all, but long enough to be read as one\n");
        notes.close();
        const QString to = m_dir.filePath(QStringLiteral("never.db"));
        QTest::newRow("no FROM") << QStringList { missing, to } << 3 << QStringLiteral("no event database at")
                                 << QString();
        QTest::newRow("FROM not a store")
            << QStringList { text, to } << 3 << QStringLiteral("not an event database") << QString();
        QTest::newRow("the same file") << QStringList { m_original, m_dir.path() + QStringLiteral("/./original.db") }
                                       << 2 << QStringLiteral("the same event database") << QString();
        QTest::newRow("password in the address")
            << QStringList { QStringLiteral("postgresql://kestra:secret@127.0.0.1:5/x"), to } << 2
            << QStringLiteral("password") << QString();
        QTest::newRow("no server") << QStringList { m_original, QStringLiteral("postgresql://kestra@127.0.0.1:1/x") }
                                   << 3 << QString() << QString();
        QTest::newRow("one store") << QStringList { m_original } << 2 << QStringLiteral("needs more arguments")
                                   << QString();
        QTest::newRow("through a station")
            << QStringList { m_original, to, QStringLiteral("--remote"), QStringLiteral("127.0.0.1:1") } << 2
            << QStringLiteral("migrate works on the databases it names") << QString();
        // Last: this one leaves an empty TO behind.
        // The store was written in Berlin: copied in another zone its events would change days.
        QTest::newRow("another time zone") << QStringList { m_original, to } << 1
                                           << QStringLiteral("dated in another time zone") << QStringLiteral("UTC");
    }

    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QString, zone);
        const Run r = migrate(args, zone);
        QCOMPARE(r.code, code);
        QVERIFY2(r.errors.contains(message), qPrintable(r.errors));
        QVERIFY(!r.errors.contains(QStringLiteral("secret")));
        if (code != 1) {
            QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("never.db"))));
        } else {
            QSqlDatabase never = pgstores::open(QStringLiteral("never"), m_dir.filePath(QStringLiteral("never.db")));
            QCOMPARE(count(never), qint64(0));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("never"));
    }

private:
    QTemporaryDir m_dir;
    HistoryStore m_store;
    QString m_original;
    QString m_back;
    qint64 m_events = 0;
    int m_days = 0;
    std::vector<pgstores::Row> m_expected;
    QSqlDatabase m_source;
};

QTEST_GUILESS_MAIN(MigrateTest)
#include "tst_migrate.moc"
