#pragma once

#include <QObject>
#include <QPointer>

namespace norva {

// A reference to a tile, floor or other object the model does not own. When
// the object is a QObject its destruction is noticed and the reference reads
// null from then on; the model keeps every such reference this way.
template <class T>
class TGuarded {
public:
    TGuarded() = default;
    TGuarded(T* object) { Set(object); }  // NOLINT: plain assignment from a pointer

    void Set(T* object)
    {
        raw_ = object;
        guard_ = dynamic_cast<QObject*>(object);
        guarded_ = guard_ != nullptr;
    }
    T* Get() const
    {
        if (guarded_ && guard_.isNull())
            return nullptr;
        return raw_;
    }
    T* operator->() const { return Get(); }
    explicit operator bool() const { return Get() != nullptr; }

private:
    T* raw_ = nullptr;
    QPointer<QObject> guard_;
    bool guarded_ = false;
};

}  // namespace norva
