#pragma once
#include <QObject>

class QSocketNotifier;

// Turns the ways a desktop session asks a program to end (SIGTERM at logout or shutdown, SIGHUP
// when the session goes away, SIGINT from a terminal) into one Qt signal on the UI thread, so the
// program ends through its normal unload and leaves no browser behind.
class ShutdownRequests : public QObject {
    Q_OBJECT
  public:
    explicit ShutdownRequests(QObject* parent = nullptr);
    ~ShutdownRequests() override;

    // A request from within the program (another start's --quit), heard the same way as the
    // signals. False when no ShutdownRequests is listening.
    static bool request();

  signals:
    void requested();

  private:
    QSocketNotifier* m_notifier = nullptr;
};
