/*
 * Looks registers up by plain scans of the owned list and resets them together. The pointers
 * handed out are borrowed and last no longer than the list.
 */
#include "model/register_list.h"

namespace norva {

TRegisterList::TRegisterList(QString caption, int opcUaFolderNodeId, IUA_XML_NODE* folder)
    : caption_(std::move(caption)), folderNodeId_(opcUaFolderNodeId), folder_(folder)
{
}

TRegister* TRegisterList::Get(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

TRegister* TRegisterList::Add(std::unique_ptr<TRegister> reg)
{
    // The register must not be null, as the searches read the entries unchecked. Growing the
    // vector moves only the owning pointers, so pointers returned earlier stay valid.
    items_.push_back(std::move(reg));
    return items_.back().get();
}

TRegister* TRegisterList::FindByName(const QString& name) const
{
    for (const auto& reg : items_) {
        if (reg->name == name)
            return reg.get();
    }
    return nullptr;
}

TRegister* TRegisterList::FindByCode(int code) const
{
    if (code < 0 || code > 255)
        return nullptr;
    for (const auto& reg : items_) {
        if (reg->RegCode == code)
            return reg.get();
    }
    return nullptr;
}

int TRegisterList::CodeByName(const QString& name) const
{
    const TRegister* reg = FindByName(name);
    return reg ? reg->RegCode : -1;
}

void TRegisterList::ResetAll()
{
    // Going through SetActive repaints the tiles of active registers, while registers already
    // inactive keep their value.
    for (const auto& reg : items_)
        reg->SetActive(false);
}

TRegister* TRegisterList::FirstActive() const
{
    for (const auto& reg : items_) {
        if (reg->Active())
            return reg.get();
    }
    return nullptr;
}

}  // namespace norva
