#pragma once

#include <QByteArray>
#include <QString>

// A pseudo-terminal pair standing in for a serial line: the test holds the master end and
// acts as the far end; the slave's path is what the program opens, mapped to COM<port>
// through the environment for as long as the pair lives.
class PseudoTerminal {
public:
    explicit PseudoTerminal(int port = 2);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool isValid() const { return m_master >= 0; }
    QString slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }
    // A descriptor of the slave end, for reading the line settings the program made.
    int slaveFd() const { return m_slave; }

    // Writes all of data to the line; false on error.
    bool write(const QByteArray &data);
    // Reads what the program sent, waiting up to timeoutMs for at least `count` bytes while
    // the event loop runs.
    QByteArray read(qsizetype count, int timeoutMs = 5000);
    // Hangs up the line: closes the master end.
    void hangUp();

private:
    int m_port;
    int m_master = -1;
    int m_slave = -1; // kept open so the line survives the program closing its end
    QString m_slavePath;
};
