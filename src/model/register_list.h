#pragma once

#include "model/register.h"

#include <QString>

#include <memory>
#include <vector>

namespace norva {

class IUA_XML_NODE;

// An ordered, owning list of registers with a caption. Names and codes need
// not be unique; every lookup answers the first match in list order.
class TRegisterList {
public:
    explicit TRegisterList(QString caption, int opcUaFolderNodeId = 0, IUA_XML_NODE* folder = nullptr);
    TRegisterList(const TRegisterList&) = delete;
    TRegisterList& operator=(const TRegisterList&) = delete;

    const QString& Caption() const { return caption_; }
    int Count() const { return static_cast<int>(items_.size()); }
    // Null outside 0..Count-1.
    TRegister* Get(int index) const;
    TRegister* Add(std::unique_ptr<TRegister> reg);
    TRegister* FindByName(const QString& name) const;
    // A register whose code lies outside 0..255 is never found.
    TRegister* FindByCode(int code) const;
    // -1 when no register has that name.
    int CodeByName(const QString& name) const;
    void ResetAll();
    bool AnyActive() const { return FirstActive() != nullptr; }
    TRegister* FirstActive() const;

    // The list's folder in the OPC UA address space; the id is drawn whether or not the folder is built.
    void SetOpcUaFolder(int nodeId, IUA_XML_NODE* folder)
    {
        folderNodeId_ = nodeId;
        folder_ = folder;
    }
    int OpcUaFolderNodeId() const { return folderNodeId_; }
    IUA_XML_NODE* OpcUaFolder() const { return folder_; }

private:
    QString caption_;
    std::vector<std::unique_ptr<TRegister>> items_;
    int folderNodeId_;
    IUA_XML_NODE* folder_;
};

}  // namespace norva
