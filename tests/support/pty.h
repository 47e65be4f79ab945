#pragma once

// The co-processor's end of a pseudo-terminal that stands for the panel's
// serial port: the panel opens the slave (by its name, or by a link at the
// port's path), the test reads and writes the master.

#include <QByteArray>
#include <QString>

namespace norva::test {

class TCoprocessorPty {
public:
    // With a link path, the slave is also linked there (for example
    // <root>/dev/ttyUSB0); Ok() reports whether all of it worked.
    explicit TCoprocessorPty(const QString& linkPath = {});
    ~TCoprocessorPty();
    TCoprocessorPty(const TCoprocessorPty&) = delete;
    TCoprocessorPty& operator=(const TCoprocessorPty&) = delete;

    bool Ok() const { return ok_; }
    const QString& SlaveName() const { return slaveName_; }

    // Everything that arrived up to and including `end`; all that arrived when
    // `end` does not come within the wait bound.
    QByteArray Until(const QByteArray& end);
    // Whatever arrived so far, without waiting.
    QByteArray ReadAvailable();
    // The co-processor sends bytes.
    bool Send(const QByteArray& bytes);

private:
    void Drain();

    int master_ = -1;
    // Held open so the master never reads an end of file between the panel's opens.
    int slave_ = -1;
    bool ok_ = false;
    QString slaveName_;
    QByteArray received_;
};

}  // namespace norva::test
