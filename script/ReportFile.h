// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>

#include <chrono>

namespace script {

// A file the user named for a report, opened when the run starts, so that a name that cannot be
// written is found before anything is sent, and written when the run ends. It may be a regular
// file, a pipe, a FIFO or a device; nothing is ever put in its place, and nothing waits on it
// for long.
class ReportFile {
public:
    // How long a write waits for a pipe, a FIFO or a device that does not take the report.
    static constexpr std::chrono::milliseconds writeLimit{2000};

    // Opens `path` for writing, creating a regular file (mode 0666 less the umask) when there is
    // none. A FIFO that no program reads is refused at once. Throws automation::Error naming the
    // file and the reason.
    explicit ReportFile(const QString &path);
    ~ReportFile();
    ReportFile(const ReportFile &) = delete;
    ReportFile &operator=(const ReportFile &) = delete;

    // Makes `bytes` the report: a regular file holds them alone, or nothing when the write fails
    // (a full disk); anything else gets them as they are. Throws automation::Error naming the
    // file and the reason when they could not all be written.
    void write(QByteArrayView bytes);

private:
    QString m_path;
    int m_fd = -1;
    bool m_regular = false;
};

} // namespace script
