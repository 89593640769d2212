// The abstract channel to one USB HID device: assembles fixed-size output
// reports with an optional report-id byte, sends and reads feature reports,
// polls input reports, paces queued output behind a reply watchdog, and
// declares the raw-USB hooks that a backend supplies. It also owns the
// process-wide set-up of the two USB libraries (hidapi and libusb-1.0).
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

struct libusb_context;

// USB class, subclass and protocol of a device or interface; all 0 when unknown.
struct UsbClassTriple
{
    quint8 cls = 0;
    quint8 subclass = 0;
    quint8 protocol = 0;
};

class HIDProxy : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString device READ device WRITE setDevice NOTIFY deviceChanged)
    Q_PROPERTY(int reportID MEMBER m_reportId)
    Q_PROPERTY(int reportSize READ reportSize WRITE setReportSize)
    Q_PROPERTY(int replyTimeout READ replyTimeout WRITE setReplyTimeout)
    Q_PROPERTY(int pollInterval READ pollInterval WRITE setPollInterval)
    Q_PROPERTY(int quirks READ getQuirks WRITE setQuirks)

public:
    enum Quirk { QUIRK_NONE = 0, QUIRK_INPUT_VS_FEATURE = 1 };
    Q_ENUM(Quirk)

    // The buffers hold one id byte and at most 63 payload bytes.
    static constexpr int BufferSize = 64;
    static constexpr int MaxPayload = 63;
    // The id argument value that asks for no id byte at all.
    static constexpr int NoReportId = -2;

    explicit HIDProxy(QObject *parent = nullptr);
    ~HIDProxy() override;

    // Process-wide library state: set up once by the first backend, released
    // once when the application ends.
    static void initContext();
    static void deinit();
    static libusb_context *context();

    // Waits ms milliseconds while the calling thread keeps processing events.
    static void qSleep(int ms);

    // The id byte an output report gets for the id argument and the configured
    // report id: id >= 0 gives its low 8 bits, -2 gives none (-1 returned), any
    // other negative value gives the configured id when that is >= 0.
    static int reportIdByte(int id, int configuredId);
    // Feature reports always carry an id byte: 0 when the rule above gives none.
    static int featureIdByte(int id, int configuredId);

    int reportID() const { return m_reportId; }
    void setReportID(int id) { m_reportId = id; }
    int reportSize() const { return m_reportSize; }
    // Refuses (returns false) sizes outside 0..63.
    bool setReportSize(int size);
    int replyTimeout() const;
    void setReplyTimeout(int ms);
    int pollInterval() const { return m_pollInterval; }
    void setPollInterval(int ms);

    // Backend operations.
    virtual QStringList availableHidDevices(int vid, int pid, const QString &product) = 0;
    virtual QStringList availableHidDevices(const QString &manufacturer, const QString &product)
        = 0;
    virtual QString device() const = 0;
    virtual bool setDevice(const QString &name) = 0;
    virtual UsbClassTriple deviceClass() = 0;
    virtual int interfaceCount() = 0;
    virtual UsbClassTriple interfaceClass(int interface) = 0;
    virtual int endpointCount(int interface) = 0;
    virtual bool isOpen() const = 0;
    virtual bool hasPermission() const = 0;
    virtual void close() = 0;
    virtual int getQuirks() const = 0;
    virtual void setQuirks(int quirks) = 0;

    // Report operations. id >= 0: that id byte; -2: no id byte; -1 (or other
    // negatives): the configured report id when it is >= 0, else none.
    virtual bool sendPacket(const QByteArray &data, int id = -1);
    virtual bool sendPacket(const void *data, unsigned len, int id = -1);
    // Payloads above 63 bytes do not fit the report buffer and are refused.
    virtual bool setFeature(const QByteArray &data, int id = -1);
    virtual bool getFeature(int len, QByteArray &out, int id = -1) = 0;
    virtual int waitForReadyRead(int ms);
    // A view (no copy) into the input buffer, valid until the next read.
    virtual QByteArray getData(int len);
    virtual bool rawSend(int interface, const QByteArray &data, int timeout) = 0;
    virtual QByteArray rawReceive(int interface, int len, int timeout, bool *ok = nullptr) = 0;
    virtual void queueReport(const QByteArray &data, int id = -1);

signals:
    void processInRequest(const QByteArray &data);
    void deviceChanged(const QString &name);
    void disconnected();

protected:
    // One non-blocking input read into m_input; byte count, 0 or negative.
    virtual int periodic() = 0;
    // Writes the first len bytes of m_output as one output report.
    virtual bool writeReport(int len) = 0;
    virtual bool writeFeature(const unsigned char *data, int len) = 0;
    virtual void processPeriodic(int n);

    void timerEvent(QTimerEvent *event) override;

public:
    // Whether an operation since the last setDevice() failed because the
    // device went away (unplugged, powered off, reset into another mode), as
    // opposed to a device that answered wrongly. Stays true after the
    // closing that the failure causes, until the next setDevice(). A backend
    // that cannot tell returns false. Declared after every other virtual
    // operation, so that those keep their places in the table.
    virtual bool isDeviceLost() const { return false; }

protected:
    // For backends: start the poll timer on open and reset the channel state
    // on close. Timers are touched only when their interval is non-zero, so a
    // channel without polling and watchdog can be driven from another thread.
    void startPolling();
    void stopChannel();

    unsigned char m_input[BufferSize] = {};
    unsigned char m_output[BufferSize] = {};
    QList<QByteArray> m_queue;

protected slots:
    void nack();

private:
    int m_reportId = -1;
    int m_reportSize = MaxPayload;
    int m_pollInterval = 0;
    int m_pollTimerId = -1;
    QTimer m_replyTimer;

    static bool s_initialised;
    static libusb_context *s_context;
};
