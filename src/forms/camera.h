#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace norva {

// Plays a network stream into a widget. Stop waits until playback has ended.
class ICamera {
public:
    virtual ~ICamera() = default;
    // False, with the reason, when the stream cannot be started.
    virtual bool Play(const QString& address, QWidget* surface, QString* error) = 0;
    virtual void Stop() = 0;
    virtual bool Playing() const = 0;
};

// The stream player of the panel, on libvlc; the library starts at the first play.
class TVlcCamera : public ICamera {
public:
    TVlcCamera();
    ~TVlcCamera() override;
    bool Play(const QString& address, QWidget* surface, QString* error) override;
    void Stop() override;
    bool Playing() const override;

private:
    struct TVlc;
    std::unique_ptr<TVlc> vlc_;
};

}  // namespace norva
