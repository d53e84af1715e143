// The program settings dialog through its widgets: the number rules of OK, the server entries,
// the enabling rules, port discovery in a fake sysfs tree and the saved file.
#include "config/password.h"
#include "config/programconfig.h"
#include "dialogtestkit.h"
#include "document/appcontext.h"
#include "document/kestradoc.h"
#include "ui/dialogs/intervalspinbox.h"
#include "ui/dialogs/programsettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// class/tty/<name>/device links to a USB interface whose driver link names the driver; the
// USB device above it carries the maker and product.
class FakeSysfs {
public:
    QString root() const { return m_dir.filePath("sys"); }
    QString dev() const { return m_dir.filePath("dev"); }

    void addPort(const QString& tty, const QString& driver, const QByteArray& manufacturer = {},
        const QByteArray& product = {}, int mode = 0666)
    {
        QDir rootDir(root());
        const QString driverPath = "bus/usb-serial/drivers/" + driver;
        QVERIFY(rootDir.mkpath(driverPath));
        QVERIFY(rootDir.mkpath("class/tty/" + tty));
        const QString usbDevice = "devices/usb1/1-" + tty;
        const QString device = usbDevice + "/1-1:1.0/" + tty;
        QVERIFY(rootDir.mkpath(device));
        QVERIFY(QFile::link(rootDir.filePath(driverPath), rootDir.filePath(device + "/driver")));
        QVERIFY(QFile::link(rootDir.filePath(device), rootDir.filePath("class/tty/" + tty + "/device")));
        if (!manufacturer.isEmpty()) {
            write(usbDevice + "/idVendor", "10c4\n");
            write(usbDevice + "/idProduct", "ea60\n");
            write(usbDevice + "/manufacturer", manufacturer + '\n');
            write(usbDevice + "/product", product + '\n');
        }
        QDir().mkpath(dev());
        const QString node = dev() + '/' + tty;
        QFile f(node);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        ::chmod(QFile::encodeName(node).constData(), mode);
    }
    PortDiscovery discovery() const { return PortDiscovery(root(), dev()); }

private:
    void write(const QString& relative, const QByteArray& bytes)
    {
        QFile f(QDir(root()).filePath(relative));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir m_dir;
};

} // namespace

class ProgramSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_config = ProgramConfig();
        m_config.iniPath = m_dir.filePath(QStringLiteral("KESTRA.ini"));
        QFile::remove(m_config.iniPath);
        m_config.autoDetect = false;
        m_messenger.clear();
    }

    // OK reads the interval with "," as "." and without no-break spaces, clamps it, shows
    // what it stored; a server port that is no TCP port falls back to 3133.
    void numbersOnOk_data()
    {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<int>("storedInterval");
        QTest::addColumn<QString>("serverPort");
        QTest::addColumn<int>("storedPort");
        QTest::newRow("comma") << QStringLiteral("90,5") << 90 << QStringLiteral("0") << 3133;
        QTest::newRow("below") << QStringLiteral("20") << 60 << QStringLiteral("abc") << 3133;
        QTest::newRow("above") << QStringLiteral("50000") << 30000 << QStringLiteral("8080") << 8080;
        QTest::newRow("grouped") << QStringLiteral("1\u00A0000") << 1000 << QStringLiteral("70000") << 3133;
        QTest::newRow("letters") << QStringLiteral("x") << 60 << QString() << 3133;
        QTest::newRow("blank and sign") << QStringLiteral(" +600s") << 600 << QStringLiteral(" 4000 ") << 4000;
    }
    void numbersOnOk()
    {
        QFETCH(QString, interval);
        QFETCH(int, storedInterval);
        QFETCH(QString, serverPort);
        QFETCH(int, storedPort);
        CProgramSettings dialog(m_config, m_messenger, nullptr, m_sysfs.discovery());
        dialog.intervalEdit()->setText(interval);
        dialog.serverPortEdit()->setText(serverPort);
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(m_config.downloadingInterval, storedInterval);
        QCOMPARE(dialog.intervalEdit()->text(), QString::number(storedInterval));
        QCOMPARE(m_config.serverPort, storedPort);
    }

    // Server texts: a name in capitals is listed in lower case; no colon, port 0 or no number
    // are refused with the message and leave the list as it was.
    void serverEntries()
    {
        CProgramSettings dialog(m_config, m_messenger, nullptr, m_sysfs.discovery());
        QVERIFY(dialog.addServer(QStringLiteral("Station-A:3133")));
        QVERIFY(dialog.addServer(QStringLiteral("10.0.0.7:4000x")));
        for (const QString& bad : { QStringLiteral("nocolon"), QStringLiteral("host:0"), QStringLiteral("host:abc"),
                 QString(), QStringLiteral("#host:3133"), QStringLiteral(":3133") })
            QVERIFY2(!dialog.addServer(bad), qPrintable(bad));
        QCOMPARE(m_messenger.messages.size(), 6);
        QCOMPARE(m_messenger.messages.first(), QStringLiteral("KESTRA Software|Wrong server name or port number!"));
        QStringList listed;
        for (int i = 0; i < dialog.serverList()->count(); ++i)
            listed << dialog.serverList()->item(i)->text();
        QCOMPARE(listed, QStringList({ QStringLiteral("10.0.0.7:4000"), QStringLiteral("station-a:3133") }));

        // Through the "Add Server" dialog as a person uses it.
        onNextModal<QDialog>([](QDialog* add) {
            auto* edit = add->findChild<QLineEdit*>();
            QTest::keyClicks(edit, QStringLiteral("HOST:1"));
            add->accept();
        });
        dialog.remoteBox()->click();
        QTest::mouseClick(dialog.addButton(), Qt::LeftButton);
        QCOMPARE(dialog.serverList()->count(), 3);
        QVERIFY(!dialog.serverList()->findItems(QStringLiteral("host:1"), Qt::MatchExactly).isEmpty());
    }

    // Remote mode: OK only with a selected server; delete and select only with a list entry
    // selected. The local group is disabled meanwhile.
    void remoteEnabling()
    {
        m_config.servers = QStringList { QStringLiteral("alpha:3133"), QStringLiteral("beta:3133") };
        CProgramSettings dialog(m_config, m_messenger, nullptr, m_sysfs.discovery());
        QVERIFY(dialog.okButton()->isEnabled());
        dialog.remoteBox()->click();
        QVERIFY(dialog.remoteBox()->isChecked());
        QVERIFY(!dialog.localBox()->isChecked());
        QVERIFY(!dialog.portList()->isEnabled());
        QVERIFY(!dialog.serverPortEdit()->isEnabled());
        QVERIFY(!dialog.okButton()->isEnabled());
        QVERIFY(!dialog.selectButton()->isEnabled());
        QVERIFY(!dialog.removeButton()->isEnabled());

        dialog.serverList()->setCurrentRow(1);
        QVERIFY(dialog.selectButton()->isEnabled());
        QTest::mouseClick(dialog.selectButton(), Qt::LeftButton);
        QCOMPARE(dialog.selectedServerEdit()->text(), QStringLiteral("beta:3133"));
        QVERIFY(dialog.okButton()->isEnabled());
        QTest::mouseClick(dialog.removeButton(), Qt::LeftButton);
        QCOMPARE(dialog.serverList()->count(), 1);

        // Back to local: "Operate as server" governs the server-port edit.
        dialog.localBox()->click();
        QVERIFY(dialog.okButton()->isEnabled());
        dialog.serverBox()->click();
        QCOMPARE(dialog.serverPortEdit()->isEnabled(), dialog.serverBox()->isChecked());

        dialog.remoteBox()->click();
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        QVERIFY(!m_config.localMode);
        QCOMPARE(m_config.remoteServer, QStringLiteral("beta:3133"));
        QCOMPARE(m_config.servers, QStringList { QStringLiteral("alpha:3133") });
    }

    // Beside "Operate as server" the dialog says when the station has no password.
    void serverWithoutPassword()
    {
        m_config.operateAsServer = true;
        {
            CProgramSettings dialog(m_config, m_messenger, nullptr, m_sysfs.discovery());
            QVERIFY(!dialog.serverAdvice()->isHidden());
            QVERIFY(dialog.serverAdvice()->text().contains(QStringLiteral("no password")));
            dialog.serverBox()->click();
            QVERIFY(dialog.serverAdvice()->isHidden());
        }
        m_config.passwordDigest = Password::digest(QStringLiteral("secret"));
        CProgramSettings dialog(m_config, m_messenger, nullptr, m_sysfs.discovery());
        QVERIFY(dialog.serverAdvice()->isHidden());
    }

    // The web page setting: a port, an address and a port, or nothing; anything else keeps the
    // dialog open with the reason, and nothing is saved. It follows "Operate as server".
    void webServerSetting()
    {
        m_config.operateAsServer = true;
        for (const QString& bad : { QStringLiteral("abc"), QStringLiteral("station:8080"), QStringLiteral("::1:8080"),
                 QStringLiteral("70000"), QStringLiteral("127.0.0.1:") }) {
            m_messenger.clear();
            CProgramSettings dialog(m_config, m_messenger, nullptr, m_sysfs.discovery());
            dialog.webServerEdit()->setText(bad);
            dialog.accept();
            QVERIFY2(dialog.result() != QDialog::Accepted, qPrintable(bad));
            QCOMPARE(m_messenger.messages.size(), 1);
            QVERIFY(m_messenger.messages.first().contains(QStringLiteral("web page needs a port")));
            QVERIFY(!QFile::exists(m_config.iniPath));
        }
        for (const QString& good : { QStringLiteral(" 8080 "), QStringLiteral("[::1]:8080"), QString() }) {
            CProgramSettings dialog(m_config, m_messenger, nullptr, m_sysfs.discovery());
            dialog.webServerEdit()->setText(good);
            dialog.accept();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            ProgramConfig saved;
            QVERIFY(saved.load(m_config.iniPath));
            QCOMPARE(saved.webServer, good.trimmed());
        }
        CProgramSettings dialog(m_config, m_messenger, nullptr, m_sysfs.discovery());
        QVERIFY(dialog.webServerEdit()->isEnabled());
        dialog.serverBox()->click();
        QVERIFY(!dialog.webServerEdit()->isEnabled());
    }

    // The restart message comes once, and only for a changed language.
    void languageRestartMessage()
    {
        {
            CProgramSettings dialog(m_config, m_messenger, nullptr, m_sysfs.discovery());
            dialog.accept();
            QVERIFY(m_messenger.messages.isEmpty());
        }
        CProgramSettings dialog(m_config, m_messenger, nullptr, m_sysfs.discovery());
        dialog.languageList()->setCurrentIndex(1);
        dialog.accept();
        QCOMPARE(m_messenger.messages,
            QStringList {
                QStringLiteral("KESTRA Software|Please restart program for language changes to take effect") });
        QCOMPARE(m_config.language, 1);
        m_messenger.clear();
        CProgramSettings again(m_config, m_messenger, nullptr, m_sysfs.discovery());
        QCOMPARE(again.languageList()->currentIndex(), 1);
        again.accept();
        QVERIFY(m_messenger.messages.isEmpty());
    }

    // Ports carry their maker and product; auto detect finds the bridge, selects it and locks
    // the list; unticked, the list opens again.
    void autoDetectFindsTheBridge()
    {
        FakeSysfs sysfs;
        sysfs.addPort(QStringLiteral("ttyS0"), QStringLiteral("serial8250"));
        sysfs.addPort(QStringLiteral("ttyUSB0"), QStringLiteral("cp210x"), "Silicon Labs", "CP2102 USB to UART");
        m_config.autoDetect = true;
        m_config.port = QStringLiteral("COM1");
        CProgramSettings dialog(m_config, m_messenger, nullptr, sysfs.discovery());
        QCOMPARE(dialog.portList()->count(), 2);
        QCOMPARE(dialog.portList()->currentData().toString(), sysfs.dev() + QStringLiteral("/ttyUSB0"));
        QVERIFY(dialog.portList()->currentText().contains(QStringLiteral("CP2102 USB to UART")));
        QVERIFY(dialog.portList()->currentText().contains(QStringLiteral("Silicon Labs")));
        QVERIFY(!dialog.portList()->isEnabled());
        QVERIFY(dialog.autoDetectBox()->isChecked());
        QVERIFY(m_messenger.messages.isEmpty());

        dialog.autoDetectBox()->click();
        QVERIFY(dialog.portList()->isEnabled());
        dialog.portList()->setCurrentIndex(dialog.portList()->findData(sysfs.dev() + QStringLiteral("/ttyS0")));
        dialog.accept();
        QCOMPARE(m_config.port, sysfs.dev() + QStringLiteral("/ttyS0"));
        QVERIFY(!m_config.autoDetect);
    }

    // Without a bridge: auto detect is unticked and disabled, with the message on opening only
    // when the document has not asked its port question in this run (which it then has).
    void autoDetectWithoutBridge()
    {
        FakeSysfs sysfs;
        sysfs.addPort(QStringLiteral("ttyS0"), QStringLiteral("serial8250"));
        m_config.autoDetect = true;
        QTemporaryDir home;
        AppContext context { ProgramFolder(home.path()) };
        CKESTRADoc doc(context);
        {
            CProgramSettings dialog(m_config, m_messenger, &doc, sysfs.discovery());
            QVERIFY(!dialog.autoDetectBox()->isChecked());
            QVERIFY(!dialog.autoDetectBox()->isEnabled());
            QVERIFY(dialog.portList()->isEnabled());
        }
        QCOMPARE(m_messenger.messages, QStringList { QStringLiteral("Attention!|Can't detect COM port") });
        QVERIFY(doc.portQuestionAsked());
        CProgramSettings again(m_config, m_messenger, &doc, sysfs.discovery());
        QCOMPARE(m_messenger.messages.size(), 1);
    }

    // A configured port the map does not list stays the choice through OK; a port the user may
    // not open shows what to do about it.
    void unlistedAndDeniedPorts()
    {
        FakeSysfs sysfs;
        sysfs.addPort(QStringLiteral("ttyUSB0"), QStringLiteral("cp210x"), "Silicon Labs", "CP2102", 0600);
        m_config.port = QStringLiteral("/dev/pts/77");
        {
            CProgramSettings dialog(m_config, m_messenger, nullptr, sysfs.discovery());
            QCOMPARE(dialog.portList()->count(), 2);
            QCOMPARE(dialog.portList()->currentData().toString(), QStringLiteral("/dev/pts/77"));
            dialog.accept();
            QCOMPARE(m_config.port, QStringLiteral("/dev/pts/77"));
        }
        {
            // A name is matched whole: the unplugged ttyUSB1 is not the listed ttyUSB10.
            sysfs.addPort(QStringLiteral("ttyUSB10"), QStringLiteral("cp210x"), "Silicon Labs", "CP2102");
            m_config.port = sysfs.dev() + QStringLiteral("/ttyUSB1");
            CProgramSettings dialog(m_config, m_messenger, nullptr, sysfs.discovery());
            QCOMPARE(dialog.portList()->currentData().toString(), sysfs.dev() + QStringLiteral("/ttyUSB1"));
            dialog.accept();
            QCOMPARE(m_config.port, sysfs.dev() + QStringLiteral("/ttyUSB1"));
        }
        if (::geteuid() == 0)
            QSKIP("root may open every node; the no-access mark cannot be seen");
        ::chown(QFile::encodeName(sysfs.dev() + "/ttyUSB0").constData(), 0, 0);
        m_config.port = sysfs.dev() + QStringLiteral("/ttyUSB0");
        CProgramSettings dialog(m_config, m_messenger, nullptr, sysfs.discovery());
        QVERIFY(dialog.portList()->currentText().contains(QStringLiteral("[no access]")));
        QVERIFY(!dialog.portAdvice()->isHidden());
        QVERIFY(dialog.portAdvice()->text().contains(QStringLiteral("usermod")));
    }

    // Every field goes to the file, and a fresh load reads it back.
    void savedFileReadsBack()
    {
        FakeSysfs sysfs;
        sysfs.addPort(QStringLiteral("ttyUSB3"), QStringLiteral("ftdi_sio"));
        m_config.servers = QStringList { QStringLiteral("gamma:3133") };
        CProgramSettings dialog(m_config, m_messenger, nullptr, sysfs.discovery());
        dialog.portList()->setCurrentIndex(0);
        dialog.intervalEdit()->setText(QStringLiteral("300"));
        dialog.archivingList()->setCurrentIndex(5);
        dialog.serverBox()->setChecked(false);
        dialog.serverPortEdit()->setText(QStringLiteral("4444"));
        QVERIFY(dialog.addServer(QStringLiteral("delta:5000")));
        dialog.remoteBox()->click();
        dialog.serverList()->setCurrentRow(0);
        QTest::mouseClick(dialog.selectButton(), Qt::LeftButton);
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);

        ProgramConfig reread;
        QVERIFY(reread.load(m_config.iniPath));
        QCOMPARE(reread.port, sysfs.dev() + QStringLiteral("/ttyUSB3"));
        QCOMPARE(reread.downloadingInterval, 300);
        QCOMPARE(reread.archivingInterval, 5);
        QCOMPARE(reread.operateAsServer, false);
        QCOMPARE(reread.serverPort, 4444);
        QCOMPARE(reread.localMode, false);
        QCOMPARE(reread.remoteServer, QStringLiteral("delta:5000"));
        QCOMPARE(reread.servers, QStringList({ QStringLiteral("delta:5000"), QStringLiteral("gamma:3133") }));

        // Cancel saves nothing.
        CProgramSettings cancelled(m_config, m_messenger, nullptr, sysfs.discovery());
        cancelled.intervalEdit()->setText(QStringLiteral("900"));
        cancelled.reject();
        QVERIFY(reread.load(m_config.iniPath));
        QCOMPARE(reread.downloadingInterval, 300);
    }

    // The event database: a file or a server address is saved; an address with a password,
    // one without a database, or an empty text keeps the dialog open and saves nothing.
    void eventDatabase()
    {
        {
            CProgramSettings dialog(m_config, m_messenger, nullptr, m_sysfs.discovery());
            QCOMPARE(dialog.databaseEdit()->text(), QStringLiteral("DB/DataBase.db"));
            for (const QString& bad : { QStringLiteral("postgresql://kestra:secret@db.example/events"),
                     QStringLiteral("postgresql://db.example/"), QStringLiteral("   ") }) {
                m_messenger.clear();
                dialog.databaseEdit()->setText(bad);
                QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
                QVERIFY2(dialog.result() != int(QDialog::Accepted), qPrintable(bad));
                QCOMPARE(m_messenger.messages.size(), 1);
                QVERIFY2(m_messenger.messages.first().startsWith("Error!|The ")
                        || m_messenger.messages.first().startsWith("Error!|No "),
                    qPrintable(m_messenger.messages.first()));
                QVERIFY(!m_messenger.messages.first().contains("secret"));
            }
            QVERIFY(!QFile::exists(m_config.iniPath));
            QCOMPARE(m_config.databasePath, QStringLiteral("DB/DataBase.db"));
            dialog.databaseEdit()->setText(QStringLiteral(" postgresql://station@db.example:5433/events "));
            QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        ProgramConfig reread;
        QVERIFY(reread.load(m_config.iniPath));
        QCOMPARE(reread.databasePath, QStringLiteral("postgresql://station@db.example:5433/events"));
        CProgramSettings again(reread, m_messenger, nullptr, m_sysfs.discovery());
        QCOMPARE(again.databaseEdit()->text(), reread.databasePath);
    }

private:
    QTemporaryDir m_dir;
    FakeSysfs m_sysfs;
    ProgramConfig m_config;
    RecordingMessenger m_messenger;
};

QTEST_MAIN(ProgramSettingsTest)
#include "tst_programsettings.moc"
