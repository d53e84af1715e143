#include "history/historydb.h"
#include "history/historyschema.h"
#include "history/localtime.h"
#include "recorder.h"
#include "teststore.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <limits>

namespace {

qint64 local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return *LocalTime::fromLocal(y, mo, d, h, mi, s);
}

ChistoryRec rec(const QString& pager, qint64 t, qint32 alarm = 0, double value = 10, qint32 type = 3)
{
    ChistoryRec r;
    r.hPagerID = pager;
    r.hDateTime = t;
    r.hType = type;
    r.hAlarm = alarm;
    r.hValue = value;
    r.hValue2 = 2.25;
    r.hPrecision = 9;
    r.hVariation = -4;
    r.hID = ChistoryRec::makeKey(pager, t);
    return r;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Runs statements on the file through a connection of its own, as another program would.
void rawSql(const QString& path, const QStringList& statements)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        for (const QString& statement : statements)
            QVERIFY2(q.exec(statement), qPrintable(statement + ": " + q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
}

// The History table as the program wrote it before it kept the exact time, and one row of it.
const QString oldHistoryTable = QStringLiteral(
    "CREATE TABLE History (hID TEXT, hType INTEGER, hAlarm INTEGER, hDate REAL, hTime REAL, hValue REAL, "
    "hValue2 REAL, hPrecision INTEGER, hVariation INTEGER, hComment TEXT, hPagerID TEXT)");
QString oldRow(const QString& pager, qint64 t, int alarm, const char* comment)
{
    const auto when = *LocalTime::toAutomation(t);
    return QStringLiteral("INSERT INTO History VALUES ('%1|0', 3, %2, %3, %4, 10, 0, -1, 0, %5, '%1')")
        .arg(pager, QString::number(alarm), QString::number(when.first, 'g', 17), QString::number(when.second, 'g', 17),
            comment ? QLatin1Char('\'') + QLatin1String(comment) + QLatin1Char('\'') : QStringLiteral("NULL"));
}

qint64 scalar(HistoryDb* db, const QString& sql)
{
    QSqlQuery q(db->connection());
    return q.exec(sql) && q.next() ? q.value(0).toLongLong() : -1;
}

int rows(HistoryDb* db)
{
    return static_cast<int>(scalar(db, QStringLiteral("SELECT count(*) FROM History")));
}

std::vector<ChistoryRec> dayRecords(const CPagerList& list, const QString& id, qint64 day)
{
    const CPager* p = list.find(id);
    const CHistoryList* d = p ? p->dayList(day) : nullptr;
    return d ? std::vector<ChistoryRec>(d->records().begin(), d->records().end()) : std::vector<ChistoryRec>();
}

// The day summary as the store keeps it, and as the events count it; one text per day.
QStringList keptSummary(HistoryDb* db)
{
    QSqlQuery q(db->connection());
    QStringList rows;
    if (!q.exec("SELECT sPagerID, sDate, sEvents, sAlarms FROM DaySummary ORDER BY sPagerID, sDate"))
        return { "error: " + q.lastError().text() };
    while (q.next())
        rows << QStringLiteral("%1 %2 %3 %4")
                    .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString());
    return rows;
}
QStringList countedSummary(HistoryDb* db)
{
    QSqlQuery q(db->connection());
    QStringList rows;
    if (!q.exec("SELECT coalesce(hPagerID, ''), coalesce(hDate, 0), count(*), sum(CASE WHEN hAlarm = 0 THEN 0 ELSE 1 "
                "END) FROM History GROUP BY 1, 2 ORDER BY 1, 2"))
        return { "error: " + q.lastError().text() };
    while (q.next())
        rows << QStringLiteral("%1 %2 %3 %4")
                    .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString());
    return rows;
}
// What loadDaySummary builds: instruments in order, each day with its alarm mark.
QStringList listedDays(HistoryDb* db, Messenger& messenger)
{
    CPagerList list;
    QStringList days;
    if (!db->loadDaySummary(list, messenger))
        return { "failed" };
    for (int i = 0; i < list.count(); ++i) {
        const CPager* p = list.instrumentAt(i);
        for (const auto& [key, day] : p->days())
            days << QStringLiteral("%1 %2 %3").arg(p->identifier(), QString::number(key), day.hasAlarms ? "!" : "-");
    }
    return days;
}

} // namespace

class TestDb : public QObject {
    Q_OBJECT

    TestStores m_stores;
    HistoryStore m_store;
    LogMessenger m_log;

    QString path(const QString& name) const { return m_stores.file(name); }
    QString store(const QString& name) { return m_stores.make(name); }
    // The rules of a SQLite file: not for a server store.
    bool fileOnly() { return !m_stores.server(); }

private slots:
    void initTestCase()
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
        QVERIFY2(m_stores.ready(), "KESTRA_TEST_PG names no server (run under scripts/pg-test-cluster)");
    }
    void cleanup() { m_store.close(); }

    void openRules()
    {
        if (!fileOnly())
            QSKIP("the rules of a file");
        QVERIFY(!m_store.open(path("missing/none.db")));
        QVERIFY(!QFile::exists(path("missing")));
        HistoryDb* db = m_store.open(path("sub/dir/DataBase.db"), HistoryDb::OpenMode::Create);
        QVERIFY(db);
        QCOMPARE(m_store.open(path("sub/dir/DataBase.db")), db);
        // Any failed open, a missing file too, leaves no store open: a download must not land in
        // the file that was open before the switch. A missing file has no error text.
        QString error = "stale";
        QVERIFY(!m_store.open(path("other.db"), HistoryDb::OpenMode::Existing, &error));
        QVERIFY(error.isEmpty());
        QVERIFY(!m_store.current());

        QVERIFY(m_store.open(path("sub/dir/DataBase.db")));
        writeBytes(path("file"), "x");
        QVERIFY(!m_store.open(path("file/DB/DataBase.db"), HistoryDb::OpenMode::Create, &error));
        QVERIFY2(error.contains(path("file/DB")), qPrintable(error));
        QVERIFY(!m_store.current());
        QCOMPARE(HistoryDb::errorCaption(), QStringLiteral("Ошибка базы данных"));
        QVERIFY(m_store.open(path("sub/dir/DataBase.db")));
    }

    // What a configured database text means; a password never passes, and no error repeats it.
    void addressesAreParsed()
    {
        struct Case {
            const char* text;
            const char* parsed; // engine user host port database, or the start of the error
        };
        const Case cases[] = {
            { "DB/DataBase.db", "file DB/DataBase.db" },
            { "C:/KESTRA/DB/DataBase.db", "file C:/KESTRA/DB/DataBase.db" },
            { "postgresql://kestra@db.example:6543/events", "server kestra db.example 6543 events" },
            { "postgres://db.example/events?sslmode=require", "server  db.example 5432 events" },
            { "POSTGRESQL://st%20ation@[::1]/ev%2Dents", "server st ation ::1 5432 ev-ents" },
            { "postgresql://kestra:secret@db.example/events", "error The database address holds a password" },
            { "postgresql://kestra:@db.example/events", "error The database address holds a password" },
            { "postgresql://kestra@db.example/events?password=secret", "error The database address holds a password" },
            { "postgresql://kestra@db.example/", "error The database address names no database" },
            { "postgresql://kestra@db.example/a/b", "error The database address names no database" },
            { "postgresql:///events", "error The database address names no server" },
            { "postgresql://db.example/events?options=-csearch_path", "error The database address has a setting" },
            { "postgresql://db.example/events?sslmode=sometimes", "error The database address has an unknown sslmode" },
            { "postgresql://db.example/events?connect_timeout=0", "error The database address has a connect_timeout" },
            { "postgresql://db.example:99999/events", "error The database address is not a valid address" },
            // The parser's own report quotes the whole text, password and all.
            { "postgresql://kestra:secret@db.example:99x/events", "error The database address is not a valid address" },
            { "postgresql://kestra:secret@db example/events", "error The database address is not a valid address" },
            { "  ", "error No event database is given" },
        };
        for (const Case& c : cases) {
            QString error;
            const auto a = StoreAddress::parse(QString::fromUtf8(c.text), &error);
            QString got;
            if (!a)
                got = "error " + error;
            else if (a->engine == StoreAddress::Engine::SQLite)
                got = "file " + a->path;
            else
                got = QStringLiteral("server %1 %2 %3 %4").arg(a->user, a->host, QString::number(a->port), a->database);
            QVERIFY2(got.startsWith(QLatin1String(c.parsed)), qPrintable(QString(c.text) + " -> " + got));
            QVERIFY2(!got.contains("secret"), c.text);
            QCOMPARE(StoreAddress::isServerAddress(c.text), QByteArray(c.text).toLower().startsWith("postgres"));
        }
    }

    void eventsRoundTrip()
    {
        HistoryDb* db = m_store.open(store("round"), HistoryDb::OpenMode::Create);
        QVERIFY(db);
        const qint64 t = local(2008, 12, 25, 10, 20, 30);
        ChistoryRec quoted = rec("A1", t, 0, 12.5);
        quoted.hComment = "He said \"stop\"; it's fine\nsecond line\r\nthird";
        // Two different events of one second share a key.
        ChistoryRec sameSecond = rec("A1", t, 0x002, 250);
        ChistoryRec hostile = rec("x'); DROP TABLE History;--", t + 5, 0x010, 1);
        const std::vector<ChistoryRec> batch
            = { quoted, sameSecond, rec("A1", t - 3600, 0, 7), rec("A1", t + 86400, 0x001, 8), hostile };
        int added = -1;
        QVERIFY(db->insertEvents(batch, &added));
        QCOMPARE(added, 5);
        // Storing again adds nothing.
        QVERIFY(db->insertEvents(batch, &added));
        QCOMPARE(added, 0);

        CPagerList list;
        QVERIFY(db->loadDayEvents(list, "A1", "2008-12-25", 0));
        auto events = dayRecords(list, "A1", t);
        QCOMPARE(events.size(), size_t(3));
        QCOMPARE(events[2].hDateTime, t - 3600); // newest first
        const auto found = std::find(events.begin(), events.end(), quoted);
        QVERIFY(found != events.end());
        QCOMPARE(found->hComment, quoted.hComment);
        QCOMPARE(found->hValue, 12.5);
        QCOMPARE(found->hValue2, 2.25);
        QCOMPARE(found->hPrecision, 9);
        QCOMPARE(found->hVariation, -4);
        QCOMPARE(found->hID, quoted.hID);
        QCOMPARE(list.find("A1")->days().size(), size_t(1));

        CPagerList alarms;
        QVERIFY(db->loadDayEvents(alarms, "A1", "2008-12-25", 5));
        events = dayRecords(alarms, "A1", t);
        QCOMPARE(events.size(), size_t(1));
        QVERIFY(events[0] == sameSecond);

        // The comment changes on that event only.
        ChistoryRec edited = sameSecond;
        edited.hComment = "checked\r\nby \"me\"";
        QVERIFY(db->updateComment(edited));
        CPagerList again;
        db->loadDayEvents(again, "A1", "2008-12-25", 0);
        for (const ChistoryRec& r : dayRecords(again, "A1", t)) {
            if (r == sameSecond)
                QCOMPARE(r.hComment, QString("checked by \"me\""));
            else if (r == quoted)
                QCOMPARE(r.hComment, quoted.hComment);
        }

        // No identifier: every event of every instrument, each under its own day.
        CPagerList all;
        QVERIFY(db->loadDayEvents(all, QString(), QString(), 0));
        QCOMPARE(all.count(), 2);
        QCOMPARE(all.find("A1")->days().size(), size_t(2));
        QVERIFY(all.find(hostile.hPagerID));
        QSqlQuery count(db->connection());
        QVERIFY(count.exec("SELECT count(*) FROM History") && count.next());
        QCOMPARE(count.value(0).toInt(), 5);

        // Texts and numbers arrive whole, however the engine carries them: quotes, backslashes,
        // braces and commas, the word NULL, an empty comment, other scripts, and values that
        // need every digit.
        const QStringList texts = { "a\\b", "{x,y}", "NULL", "", "5 \u00b5Sv/h \u0434\u043e\u0437\u0430", " \"\\\" " };
        std::vector<ChistoryRec> odd;
        for (int i = 0; i < texts.size(); ++i) {
            ChistoryRec r = rec(i % 2 ? "C\\1 {\"q\"}" : "C", local(2009, 3, 1, 12, 0, i), 0,
                i == 0 ? 0.1 + 0.2 : 1 + i * std::numeric_limits<double>::epsilon());
            r.hValue2 = i == 2 ? -1e-300 : 1.0 / 3;
            r.hComment = texts[i];
            odd.push_back(r);
        }
        QVERIFY(db->insertEvents(odd, &added));
        QCOMPARE(added, int(odd.size()));
        CPagerList oddList;
        QVERIFY(db->loadDayEvents(oddList, QString(), QString(), 0));
        for (const ChistoryRec& r : odd) {
            const auto day = dayRecords(oddList, r.hPagerID, r.hDateTime);
            const auto read = std::find(day.begin(), day.end(), r);
            QVERIFY2(read != day.end(), qPrintable(r.hComment));
            QCOMPARE(read->hComment, r.hComment);
            QCOMPARE(read->hValue2, r.hValue2);
            QCOMPARE(read->hID, r.hID);
        }

        // A row written without a comment reads as a blank.
        // A SQLite file takes text in an integer column; it reads by the decimal text rule.
        QSqlQuery raw(db->connection());
        QVERIFY(raw.exec(QString("INSERT INTO History (hID, hType, hAlarm, hDate, hTime, hValue, hValue2, hPrecision, "
                                 "hVariation, hPagerID) VALUES ('B|1', %2, %3, %1, 0.5, 1, 0, -1, 0, 'B')")
                             .arg(QString::number(LocalTime::automationDay(2008, 12, 24)),
                                 m_stores.server() ? "3" : "' 3x'", m_stores.server() ? "-2" : "'-2'")));
        CPagerList b;
        QVERIFY(db->loadDayEvents(b, "B", "2008-12-24", 0));
        events = dayRecords(b, "B", local(2008, 12, 24));
        QCOMPARE(events.size(), size_t(1));
        QCOMPARE(events[0].hComment, QString(" "));
        QCOMPARE(events[0].hType, 3);
        QCOMPARE(events[0].hAlarm, -2);
        QCOMPARE(events[0].hDateTime, local(2008, 12, 24, 12));
    }

    void daySummaryAndNames()
    {
        HistoryDb* db = m_store.open(store("summary"), HistoryDb::OpenMode::Create);
        QVERIFY(db);
        const qint64 d1 = local(2009, 1, 2, 9);
        const qint64 d2 = local(2009, 1, 3, 9);
        db->insertEvents(std::vector<ChistoryRec> {
            rec("P1", d1, 0), rec("P1", d1 + 60, 0), rec("P1", d2, 0x010), rec("P2", d2, 0), rec("P0", d1, 0x800) });
        CPager named("P1");
        named.setName("Kitchen");
        QVERIFY(db->saveInstrumentName(named));
        named.setName("Lab");
        QVERIFY(db->saveInstrumentName(named));
        QVERIFY(db->saveInstrumentName(CPager("P2"))); // no name: the identifier is stored

        CPagerList list;
        list.findOrCreate("stale");
        QVERIFY(db->loadDaySummary(list, m_log));
        QCOMPARE(list.count(), 3);
        QCOMPARE(list.instrumentAt(0)->identifier(), QString("P0"));
        const CPager* p1 = list.find("P1");
        QCOMPARE(p1->name(), QString("Lab"));
        QCOMPARE(list.find("P0")->name(), QString("P0"));
        QVERIFY(!p1->dayList(d1)->hasAlarms);
        QVERIFY(!p1->dayList(d1)->loaded);
        QCOMPARE(p1->dayEventCount(d1), 0);
        // The store counts any alarm bit, the search-mode bit too.
        QVERIFY(p1->dayList(d2)->hasAlarms);
        QVERIFY(list.find("P0")->dayList(d1)->hasAlarms);
        QCOMPARE(list.tableName("P2"), QString("P2"));
    }

    void deleteOldEventsOnPinnedClock()
    {
        HistoryDb* db = m_store.open(store("old"), HistoryDb::OpenMode::Create);
        db->insertEvents(std::vector<ChistoryRec> { rec("A", local(2009, 2, 28, 23, 59, 59)),
            rec("A", local(2009, 3, 1, 0, 0, 0)), rec("A", local(2009, 3, 2, 0, 10)), rec("A", local(2008, 6, 1)) });
        QVERIFY(db->deleteOldEvents(local(2009, 3, 2, 0, 30)));
        CPagerList list;
        db->loadDayEvents(list, "A", QString(), 0);
        QStringList days;
        list.find("A")->dayTexts(days);
        QCOMPARE(days, QStringList({ "01-03-2009", "02-03-2009" }));
    }

    void repeatedHourKeepsBothEvents()
    {
        HistoryDb* db = m_store.open(store("dst"), HistoryDb::OpenMode::Create);
        // 02:30 summer time and 02:30 winter time: the same local text, an hour apart.
        const qint64 first = local(2009, 10, 25, 1, 30, 0) + 3600;
        const qint64 second = first + 3600;
        QCOMPARE(LocalTime::format(first, "%H:%M"), QString("02:30"));
        QCOMPARE(LocalTime::format(second, "%H:%M"), QString("02:30"));
        int added = 0;
        QVERIFY(db->insertEvents(std::vector<ChistoryRec> { rec("A", first), rec("A", second) }, &added));
        QCOMPARE(added, 2);
        CPagerList list;
        db->loadDayEvents(list, "A", "2009-10-25", 0);
        const auto events = dayRecords(list, "A", first);
        QCOMPARE(events.size(), size_t(2));
        QCOMPARE(events[0].hDateTime + events[1].hDateTime, first + second);
    }

    void readOnlyStoreStaysUsable()
    {
        if (!fileOnly())
            QSKIP("the rules of a file");
        if (geteuid() == 0)
            QSKIP("root writes read-only files");
        {
            HistoryDb* db = m_store.open(path("ro.db"), HistoryDb::OpenMode::Create);
            db->insertEvents(std::vector<ChistoryRec> { rec("A", local(2009, 5, 5, 5)) });
            m_store.close();
        }
        QFile::remove(path("ro.db-wal"));
        QFile::remove(path("ro.db-shm"));
        QFile::setPermissions(path("ro.db"), QFileDevice::ReadOwner);
        HistoryDb* db = m_store.open(path("ro.db"));
        QVERIFY(db);
        QString error;
        QVERIFY(!db->insertEvents(std::vector<ChistoryRec> { rec("A", local(2009, 5, 5, 6)) }, nullptr, &error));
        QVERIFY2(error.contains(path("ro.db")), qPrintable(error));
        CPagerList list;
        QVERIFY(db->loadDayEvents(list, "A", "2009-05-05", 0));
        QCOMPARE(list.find("A")->dayEventCount(local(2009, 5, 5)), 1);
    }

    // A file that is damaged, not an event database, newer, or whose upgrade fails is refused
    // with a text naming it; not one byte of it changes and no store stays open.
    void refusedFilesAreLeftUntouched()
    {
        if (!fileOnly())
            QSKIP("the rules of a file");
        {
            HistoryDb* db = m_store.open(path("good.db"), HistoryDb::OpenMode::Create);
            std::vector<ChistoryRec> many;
            for (int i = 0; i < 5000; ++i)
                many.push_back(rec("D", local(2009, 6, 1) + i * 60, 0, i));
            QVERIFY(db->insertEvents(many));
            m_store.close();
        }
        const QByteArray good = fileBytes(path("good.db"));
        QVERIFY(good.size() > 40 * 4096);
        QByteArray garbagePage = good;
        const qsizetype middle = good.size() / 4096 / 2 * 4096;
        garbagePage.replace(middle, 4096, QByteArray(4096, char(0xA5)));
        const qint64 t = local(2009, 3, 1, 12);
        const QStringList duplicates = { oldHistoryTable, oldRow("A", t, 0, nullptr), oldRow("A", t, 0, "x") };

        struct Case {
            const char* name;
            QByteArray bytes; // written as they are, or
            QStringList sql; // made by another program
            const char* says;
        };
        const Case cases[] = {
            { "not a database", QByteArray(4096, 'j'), {}, "not an event database" },
            { "truncated", good.left(good.size() / 2 + 100), {}, "damaged" },
            { "a page of garbage", garbagePage, {}, "damaged" },
            { "newer layout", {},
                { oldHistoryTable, "ALTER TABLE History ADD COLUMN hDateTime INTEGER",
                    "CREATE TABLE Pagers (pID TEXT, pName TEXT)", "PRAGMA user_version = 7" },
                "newer version" },
            { "foreign History table", {}, { "CREATE TABLE History (x TEXT)" }, "no column hID" },
            { "upgrade fails half-way", {},
                duplicates
                    + QStringList { "CREATE TRIGGER keep BEFORE DELETE ON History BEGIN SELECT RAISE(ABORT, "
                                    "'rows are kept'); END" },
                "rows are kept" },
        };
        for (const Case& c : cases) {
            const QString file = path(QStringLiteral("refused %1.db").arg(QLatin1String(c.name)));
            if (c.sql.isEmpty())
                writeBytes(file, c.bytes);
            else
                rawSql(file, c.sql);
            // An open reads the whole file after an unclean end only: a mark left by a
            // process that is gone.
            if (QLatin1String(c.name) == QLatin1String("a page of garbage"))
                writeBytes(file + QStringLiteral(".open-2147483646-1"), {});
            const QByteArray before = fileBytes(file);
            QVERIFY(m_store.open(path("good.db")));
            QString error;
            QVERIFY2(!m_store.open(file, HistoryDb::OpenMode::Create, &error), c.name);
            QVERIFY2(error.contains(file) && error.contains(QLatin1String(c.says)), qPrintable(error));
            QVERIFY2(!m_store.current(), c.name);
            QVERIFY2(fileBytes(file) == before, c.name);
        }
    }

    // The store refuses a batch for want of space: the whole batch is rolled back, the caller
    // hears which file, and the store takes the batch once there is room.
    void fullStoreKeepsNothingOfTheBatch()
    {
        if (!fileOnly())
            QSKIP("the rules of a file");
        HistoryDb* db = m_store.open(path("full.db"), HistoryDb::OpenMode::Create);
        QVERIFY(db->insertEvents(std::vector<ChistoryRec> { rec("F", local(2009, 8, 1)) }));
        std::vector<ChistoryRec> batch;
        for (int i = 0; i < 3000; ++i)
            batch.push_back(rec("F", local(2009, 8, 2) + i, 0, i));
        const qint64 pages = scalar(db, "PRAGMA page_count");
        QCOMPARE(scalar(db, QStringLiteral("PRAGMA max_page_count = %1").arg(pages + 3)), pages + 3);
        int added = -1;
        QString error;
        QVERIFY(!db->insertEvents(batch, &added, &error));
        QVERIFY2(error.contains(path("full.db")) && error.contains("full"), qPrintable(error));
        QCOMPARE(added, 0);
        QCOMPARE(scalar(db, "SELECT count(*) FROM History"), 1);

        scalar(db, "PRAGMA max_page_count = 1000000");
        QVERIFY(db->insertEvents(batch, &added, &error));
        QCOMPARE(added, 3000);
    }

    // A store of the program before the exact time was kept opens upgraded: the exact time from
    // the local date and time, equal rows merged keeping a comment, the uniqueness rule in force.
    void olderStoreIsUpgradedInPlace()
    {
        if (!fileOnly())
            QSKIP("the rules of a file");
        const qint64 t1 = local(2009, 3, 1, 12, 0, 5);
        const qint64 t2 = local(2009, 3, 2, 23, 59, 59);
        rawSql(path("older.db"),
            { oldHistoryTable, "CREATE TABLE Pagers (pID TEXT, pName TEXT)",
                "INSERT INTO Pagers VALUES ('A', 'Kitchen')", "CREATE INDEX HistoryEvent ON History (hID)",
                oldRow("A", t1, 0, nullptr), oldRow("A", t1, 0, " "), oldRow("A", t1, 0, "checked"),
                oldRow("A", t1, 2, nullptr), oldRow("B", t1, 0, nullptr), oldRow("A", t2, 0, "first"),
                oldRow("A", t2, 0, "second") });
        Recorder recorder;
        QString error;
        HistoryDb* db = m_store.open(path("older.db"), HistoryDb::OpenMode::Existing, &error);
        QVERIFY2(db, qPrintable(error));
        QCOMPARE(scalar(db, "PRAGMA user_version"), HistorySchema::Version);

        QSqlQuery q(db->connection());
        QVERIFY(q.exec("SELECT hPagerID, hDateTime, hAlarm, hComment FROM History ORDER BY rowid"));
        QStringList got;
        while (q.next())
            got << QStringLiteral("%1 %2 %3 %4")
                       .arg(q.value(0).toString(), QString::number(q.value(1).toLongLong()), q.value(2).toString(),
                           q.value(3).toString());
        const QString s1 = QString::number(t1), s2 = QString::number(t2);
        QCOMPARE(got,
            QStringList({ "A " + s1 + " 0 checked", "A " + s1 + " 2 ", "B " + s1 + " 0 ", "A " + s2 + " 0 first" }));

        // Equal events are now refused by the store itself, and the newer-events scan works.
        int added = -1;
        QVERIFY(db->insertEvents(std::vector<ChistoryRec> { rec("A", t1), rec("A", t1 + 1) }, &added));
        QCOMPARE(added, 1);
        QVERIFY(scalar(db,
                    "SELECT count(*) FROM sqlite_master WHERE name = 'HistoryEvent' AND sql LIKE '%UNIQUE%hDateTime%'")
            == 1);
        CPagerList list;
        QVERIFY(db->loadDaySummary(list, recorder));
        QCOMPARE(list.find("A")->name(), QString("Kitchen"));
        QVERIFY(recorder.messages.isEmpty());

        // Opened again it is current: nothing more to do, nothing written.
        m_store.close();
        const QByteArray upgraded = fileBytes(path("older.db"));
        QVERIFY(m_store.open(path("older.db")));
        m_store.close();
        QCOMPARE(fileBytes(path("older.db")), upgraded);
    }

    void eventsAfterAreOldestFirst()
    {
        HistoryDb* db = m_store.open(store("after"), HistoryDb::OpenMode::Create);
        const qint64 t = local(2009, 9, 9, 9);
        db->insertEvents(std::vector<ChistoryRec> {
            rec("A", t + 20), rec("A", t), rec("B", t + 30), rec("A", t + 10, 1), rec("A", t + 10, 0) });
        const auto events = db->eventsAfter("A", t);
        std::vector<qint64> times;
        qint32 alarms = 0;
        for (const ChistoryRec& r : events) {
            times.push_back(r.hDateTime);
            alarms += r.hAlarm;
        }
        QCOMPARE(times, (std::vector<qint64> { t + 10, t + 10, t + 20 }));
        QCOMPARE(alarms, 1);
        QCOMPARE(events[2].hPagerID, QString("A"));
        QCOMPARE(events[2].hID, ChistoryRec::makeKey("A", t + 20));
        QVERIFY(db->eventsAfter("A", t + 20).empty());
    }

    void jobThreadHasItsOwnConnection()
    {
        HistoryDb* db = m_store.open(store("thread"), HistoryDb::OpenMode::Create);
        db->insertEvents(std::vector<ChistoryRec> { rec("T", local(2009, 4, 4, 4)) });
        CPagerList list;
        bool ok = false;
        QThread* job = QThread::create([&] {
            ok = db->loadDayEvents(list, "T", "2009-04-04", 0);
            db->insertEvents(std::vector<ChistoryRec> { rec("T", local(2009, 4, 4, 5)) });
        });
        job->start();
        QVERIFY(job->wait(10000));
        delete job;
        QVERIFY(ok);
        QCOMPARE(list.find("T")->dayEventCount(local(2009, 4, 4)), 1);
        CPagerList after;
        db->loadDayEvents(after, "T", "2009-04-04", 0);
        QCOMPARE(after.find("T")->dayEventCount(local(2009, 4, 4)), 2);
    }

    // Two programs in one process each keep a store open, used from the same threads in turn:
    // neither reaches the other's file, and closing or switching one leaves the other's
    // connections working, on this thread and on a job thread.
    void twoStoresInOneProcessStayApart()
    {
        HistoryStore other;
        HistoryDb* a = m_store.open(path("station.db"), HistoryDb::OpenMode::Create);
        HistoryDb* b = other.open(path("client.db"), HistoryDb::OpenMode::Create);
        QVERIFY(a && b && a != b);
        QVERIFY(a->insertEvents(std::vector<ChistoryRec> { rec("A", local(2009, 6, 1, 1)) }));
        QVERIFY(b->insertEvents(
            std::vector<ChistoryRec> { rec("B", local(2009, 6, 1, 2)), rec("B", local(2009, 6, 1, 3)) }));
        QCOMPARE(rows(a), 1);
        QCOMPARE(rows(b), 2);

        // A job thread reaches both, then the client's store is switched to another file.
        int seenA = -1;
        int seenB = -1;
        QThread* job = QThread::create([&] {
            seenA = rows(a);
            seenB = rows(b);
        });
        job->start();
        QVERIFY(job->wait(10000));
        delete job;
        QCOMPARE(seenA, 1);
        QCOMPARE(seenB, 2);
        HistoryDb* c = other.open(path("client2.db"), HistoryDb::OpenMode::Create);
        QVERIFY(c);
        QCOMPARE(rows(c), 0);
        QCOMPARE(m_store.current(), a);
        QVERIFY(a->insertEvents(std::vector<ChistoryRec> { rec("A", local(2009, 6, 1, 4)) }));
        QCOMPARE(rows(a), 2);

        // Closing the station's store leaves the client's alone.
        m_store.close();
        QVERIFY(!m_store.current());
        QVERIFY(c->insertEvents(std::vector<ChistoryRec> { rec("C", local(2009, 6, 1, 5)) }));
        QCOMPARE(rows(c), 1);
        QCOMPARE(other.current(), c);
        QVERIFY(!QSqlDatabase::connectionNames().filter("kestra-history").isEmpty());
        other.close();
        // Every connection of a closed store is gone from this thread.
        QVERIFY(QSqlDatabase::connectionNames().filter("kestra-history").isEmpty());
    }

    // The server's own rules: a database without event tables, an address with a password, a
    // server that does not answer, a layout this program did not make or a newer one.
    void serverStoreRules()
    {
        if (!m_stores.server())
            QSKIP("a server store");
        const QString address = store("rules");
        QString error = "stale";
        QVERIFY(!m_store.open(address, HistoryDb::OpenMode::Existing, &error));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        HistoryDb* db = m_store.open(address, HistoryDb::OpenMode::Create, &error);
        QVERIFY2(db, qPrintable(error));
        QVERIFY(db->isServer());
        QCOMPARE(m_store.open(address), db);
        QCOMPARE(scalar(db, "SELECT version FROM KestraSchema"), HistorySchema::Version);
        m_store.close();
        QVERIFY(m_store.open(address, HistoryDb::OpenMode::Existing, &error));
        // A store of the first server release loses its hID index when it is next opened.
        m_store.close();
        QVERIFY(TestStores::exec(address, { "CREATE INDEX HistoryKey ON History (hID)" }));
        QVERIFY(db = m_store.open(address, HistoryDb::OpenMode::Existing, &error));
        QCOMPARE(scalar(db, "SELECT count(*) FROM pg_class WHERE relname = 'historykey'"), 0);

        QUrl secret(address);
        secret.setPassword("hunter2");
        QVERIFY(!m_store.open(secret.toString(), HistoryDb::OpenMode::Create, &error));
        QVERIFY2(error.contains("password") && !error.contains("hunter2"), qPrintable(error));
        QVERIFY(!m_store.current());

        QUrl nobody(address);
        nobody.setPort(1);
        QVERIFY(!m_store.open(nobody.toString(), HistoryDb::OpenMode::Create, &error));
        QVERIFY2(error.contains(nobody.toString()), qPrintable(error));

        const QString newer = store("newer");
        QVERIFY(m_store.open(newer, HistoryDb::OpenMode::Create));
        m_store.close();
        QVERIFY(TestStores::exec(newer, { "UPDATE KestraSchema SET version = 7" }));
        QVERIFY(!m_store.open(newer, HistoryDb::OpenMode::Create, &error));
        QVERIFY2(error.contains(newer) && error.contains("newer version"), qPrintable(error));

        const QString foreign = store("foreign");
        QVERIFY(TestStores::exec(foreign, { "CREATE TABLE History (x TEXT)" }));
        QVERIFY(!m_store.open(foreign, HistoryDb::OpenMode::Create, &error));
        QVERIFY2(error.contains("not an event database"), qPrintable(error));
        QVERIFY(TestStores::exec(foreign, { "SELECT x FROM History" })); // left as it was

        // The server ends the station's connection (a restart, an administrator): the next
        // batch goes in on a new connection.
        db = m_store.open(address);
        QVERIFY(db);
        QVERIFY(db->insertEvents(std::vector<ChistoryRec> { rec("R", local(2014, 1, 1)) }));
        QVERIFY(TestStores::exec(address,
            { "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
              "pg_backend_pid()" }));
        int added = 0;
        QVERIFY2(db->insertEvents(std::vector<ChistoryRec> { rec("R", local(2014, 1, 2)) }, &added, &error),
            qPrintable(error));
        QCOMPARE(added, 1);
        QCOMPARE(scalar(db, "SELECT count(*) FROM History"), 2);
    }

    // The kept day summary equals a recount of the events after every kind of write: new
    // events, equal events again, a comment, Delete old events, and rows another program
    // changes or removes. The instrument list built from it is the one the events give.
    void daySummaryFollowsEveryWrite()
    {
        Recorder recorder;
        HistoryDb* db = m_store.open(store("kept"), HistoryDb::OpenMode::Create);
        QVERIFY(db);
        std::vector<ChistoryRec> batch;
        for (int day = 0; day < 6; ++day) {
            for (int i = 0; i < 30; ++i) {
                batch.push_back(
                    rec(i % 3 ? "K1" : "K2", local(2010, 5, 1 + day, 0, 10) + i * 2000, i % 7 == 0 ? 0x002 : 0, i));
            }
        }
        batch.push_back(rec("K3", local(2010, 5, 3, 5), -1)); // any alarm value but 0 counts
        QVERIFY(db->insertEvents(batch));
        const QStringList first = keptSummary(db);
        QCOMPARE(first, countedSummary(db));
        QVERIFY(first.size() > 12);
        // The instrument list is what the plain count gives.
        const QStringList listed = listedDays(db, recorder);
        QCOMPARE(listed.size(), first.size());
        QVERIFY(listed.contains(QStringLiteral("K3 %1 !").arg(LocalTime::dayKey(local(2010, 5, 3)).value())));

        int added = -1;
        QVERIFY(db->insertEvents(batch, &added));
        QCOMPARE(added, 0);
        QCOMPARE(keptSummary(db), first);

        ChistoryRec commented = batch[4];
        commented.hComment = "looked at";
        QVERIFY(db->updateComment(commented));
        QCOMPARE(keptSummary(db), first);

        QVERIFY(db->deleteOldEvents(local(2010, 5, 4, 12)));
        QCOMPARE(keptSummary(db), countedSummary(db));
        QVERIFY(keptSummary(db).size() < first.size());

        QSqlQuery raw(db->connection());
        QVERIFY(raw.exec("UPDATE History SET hAlarm = 0 WHERE hAlarm <> 0"));
        QVERIFY(raw.exec("UPDATE History SET hPagerID = 'K9' WHERE hPagerID = 'K2'"));
        QCOMPARE(keptSummary(db), countedSummary(db));
        QVERIFY(raw.exec("DELETE FROM History WHERE hPagerID = 'K9'"));
        QCOMPARE(keptSummary(db), countedSummary(db));
        QVERIFY(!keptSummary(db).join(' ').contains("K9"));
        QVERIFY(raw.exec("DELETE FROM History"));
        QCOMPARE(keptSummary(db), QStringList());
        QCOMPARE(listedDays(db, recorder), QStringList());
        QVERIFY(recorder.messages.isEmpty());
    }

    // Stations storing at once, each its own instrument and all of them one shared set of
    // events (as when one export is imported everywhere): every event once, the counts of new
    // rows add up, and the summary is the recount.
    void concurrentInsertsStoreEachEventOnce()
    {
        HistoryDb* db = m_store.open(store("together"), HistoryDb::OpenMode::Create);
        QVERIFY(db);
        constexpr int Stations = 4, Own = 1500, Shared = 600, Slice = 150;
        std::atomic<int> total { 0 };
        std::atomic<int> failures { 0 };
        std::vector<QThread*> threads;
        for (int s = 0; s < Stations; ++s) {
            threads.push_back(QThread::create([&, s] {
                std::vector<ChistoryRec> events;
                for (int i = 0; i < Own; ++i)
                    events.push_back(rec(QStringLiteral("ST%1").arg(s), local(2011, 1, 1) + i * 97, i % 5 == 0, i));
                for (int i = 0; i < Shared; ++i) {
                    const int k = s % 2 ? Shared - 1 - i : i; // half of them the other way round
                    events.push_back(rec("SHARED", local(2011, 1, 1) + k * 131, k % 3 == 0, k));
                }
                for (size_t at = 0; at < events.size(); at += Slice) {
                    const std::span<const ChistoryRec> slice(
                        events.data() + at, std::min<size_t>(Slice, events.size() - at));
                    int added = 0;
                    if (db->insertEvents(slice, &added))
                        total += added;
                    else
                        ++failures;
                }
            }));
        }
        for (QThread* t : threads)
            t->start();
        for (QThread* t : threads) {
            QVERIFY(t->wait(120000));
            delete t;
        }
        QCOMPARE(failures.load(), 0);
        QCOMPARE(total.load(), Stations * Own + Shared);
        QCOMPARE(scalar(db, "SELECT count(*) FROM History"), qint64(Stations * Own + Shared));
        QCOMPARE(keptSummary(db), countedSummary(db));
    }

    // A store of the layout before the day summary gets it on opening, counted from its events,
    // and keeps it from then on.
    void daySummaryIsAddedToAnEarlierLayout()
    {
        const QString location = store("layout1");
        {
            HistoryDb* db = m_store.open(location, HistoryDb::OpenMode::Create);
            QVERIFY(db);
            QVERIFY(db->insertEvents(std::vector<ChistoryRec> {
                rec("U", local(2012, 2, 1, 8)), rec("U", local(2012, 2, 1, 9), 4), rec("V", local(2012, 2, 2, 8)) }));
            m_store.close();
        }
        const QStringList undo = m_stores.server()
            ? QStringList { "DROP TABLE DaySummary", "DROP TRIGGER HistorySummaryInsert ON History",
                  "DROP TRIGGER HistorySummaryDelete ON History", "DROP TRIGGER HistorySummaryUpdate ON History",
                  "DROP FUNCTION kestra_day_summary()", "UPDATE KestraSchema SET version = 1",
                  "INSERT INTO History (hPagerID, hDate, hAlarm, hDateTime) VALUES ('W', 40000, 1, 1)" }
            : QStringList { "DROP TABLE DaySummary", "DROP TRIGGER HistorySummaryInsert",
                  "DROP TRIGGER HistorySummaryDelete", "DROP TRIGGER HistorySummaryUpdate", "PRAGMA user_version = 1",
                  "INSERT INTO History (hPagerID, hDate, hAlarm, hDateTime) VALUES ('W', 40000, 1, 1)" };
        QVERIFY(TestStores::exec(location, undo));
        QString error;
        HistoryDb* db = m_store.open(location, HistoryDb::OpenMode::Existing, &error);
        QVERIFY2(db, qPrintable(error));
        QCOMPARE(scalar(db, m_stores.server() ? "SELECT version FROM KestraSchema" : "PRAGMA user_version"),
            HistorySchema::Version);
        QCOMPARE(keptSummary(db).size(), 3);
        QCOMPARE(keptSummary(db), countedSummary(db));
        QVERIFY(db->insertEvents(std::vector<ChistoryRec> { rec("V", local(2012, 2, 2, 9), 1) }));
        QCOMPARE(keptSummary(db), countedSummary(db));
    }

    // The archive of either engine is a SQLite store of the current layout with the same
    // events, names and days; it opens as any store does.
    void archiveIsASQLiteStore()
    {
        const QString location = store("archived");
        HistoryDb* db = m_store.open(location, HistoryDb::OpenMode::Create);
        QVERIFY(db);
        ChistoryRec noted = rec("A", local(2013, 3, 3, 3), 2, 0.1);
        noted.hComment = "note \"quoted\"";
        QVERIFY(db->insertEvents(
            std::vector<ChistoryRec> { noted, rec("A", local(2013, 3, 4, 4)), rec("B", local(2013, 3, 4, 5)) }));
        CPager named("B");
        named.setName("Porch");
        QVERIFY(db->saveInstrumentName(named));
        CPagerList before;
        QVERIFY(db->loadDayEvents(before, QString(), QString(), 0));
        const QStringList days = listedDays(db, m_log);

        const QString target = path("archive-copy.db");
        QString error;
        int code = 0;
        QVERIFY2(db->backupTo(target, &error, &code), qPrintable(error));
        QVERIFY(!QFile::exists(target + ".part"));
        QVERIFY(fileBytes(target).startsWith("SQLite format 3"));
        HistoryDb* archive = m_store.open(target);
        QVERIFY(archive);
        QVERIFY(!archive->isServer());
        QCOMPARE(scalar(archive, "PRAGMA user_version"), HistorySchema::Version);
        CPagerList after;
        QVERIFY(archive->loadDayEvents(after, QString(), QString(), 0));
        for (const QString id : { "A", "B" }) {
            CHistoryList a, b;
            before.find(id)->copyNewer(a, 0);
            after.find(id)->copyNewer(b, 0);
            QCOMPARE(b.records().size(), a.records().size());
            for (const ChistoryRec& r : a.records()) {
                const auto found = std::find(b.records().begin(), b.records().end(), r);
                QVERIFY(found != b.records().end());
                QCOMPARE(found->hComment, r.hComment);
                QCOMPARE(found->hValue, r.hValue);
            }
        }
        QCOMPARE(listedDays(archive, m_log), days);
        CPagerList names;
        QVERIFY(archive->loadInstrumentNames(names));
        QCOMPARE(names.tableName("B"), QString("Porch"));
        // A destination that cannot be written fails and leaves nothing behind.
        db = m_store.open(location);
        QVERIFY(db);
        QVERIFY(!db->backupTo(path("no/folder/x.db"), &error, &code));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFile::exists(path("no/folder/x.db.part")));
    }
};

QTEST_GUILESS_MAIN(TestDb)
#include "tst_db.moc"
