/*
 * Plays one stream at a time through libvlc, drawing into a widget's X11 window. Play first stops
 * the running player, creates the library instance if there is none and makes a new player for the
 * address. Stop releases only the player, so the instance serves later plays until the destructor.
 */
#include "forms/camera.h"

#include <QWidget>

#include <vlc/vlc.h>

namespace norva {

struct TVlcCamera::TVlc {
    libvlc_instance_t* instance = nullptr;
    libvlc_media_player_t* player = nullptr;
};

TVlcCamera::TVlcCamera() : vlc_(std::make_unique<TVlc>()) {}

TVlcCamera::~TVlcCamera()
{
    // The player must go before the instance it was made from.
    Stop();
    if (vlc_->instance)
        libvlc_release(vlc_->instance);
}

bool TVlcCamera::Play(const QString& address, QWidget* surface, QString* error)
{
    Stop();
    if (!vlc_->instance) {
        const char* const args[] = {"--no-video-title-show"};
        vlc_->instance = libvlc_new(1, args);
        if (!vlc_->instance) {
            if (error)
                *error = QStringLiteral("проигрыватель не запустился");
            return false;
        }
    }
    libvlc_media_t* media = libvlc_media_new_location(vlc_->instance, address.toUtf8().constData());
    if (!media) {
        if (error)
            *error = QStringLiteral("адрес потока не читается");
        return false;
    }
    vlc_->player = libvlc_media_player_new_from_media(media);
    // The player holds its own reference to the media, so this one is dropped on both paths.
    libvlc_media_release(media);
    if (!vlc_->player) {
        if (error)
            *error = QStringLiteral("проигрыватель не создан");
        return false;
    }
    // Set before playback starts, or libvlc would open its own window.
    if (surface)
        libvlc_media_player_set_xwindow(vlc_->player, static_cast<uint32_t>(surface->winId()));
    if (libvlc_media_player_play(vlc_->player) != 0) {
        if (error)
            *error = QStringLiteral("поток не открылся");
        // Releases the new player, so a failed start leaves none behind.
        Stop();
        return false;
    }
    return true;
}

void TVlcCamera::Stop()
{
    if (!vlc_->player)
        return;
    libvlc_media_player_stop(vlc_->player);  // returns once playback has ended
    libvlc_media_player_release(vlc_->player);
    vlc_->player = nullptr;
}

bool TVlcCamera::Playing() const { return vlc_->player && libvlc_media_player_is_playing(vlc_->player); }

}  // namespace norva
