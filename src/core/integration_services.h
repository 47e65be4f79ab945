#pragma once

// What the back end needs of the integration servers (the Modbus TCP server and
// the OPC UA server). The servers themselves implement these.

#include "core/manager.h"

#include <atomic>
#include <memory>

namespace norva {

class IRegisterValue;
class TminimalBaseObject;
class TUA_ExtensionObject;

// The Modbus server manager: slot 21 of the registry. It takes no messages; a
// connection thread raises its busy flag while it queues a write, and the
// registry and the event engine wait for the flag to clear before delivering.
class IModBusServerManager : public TManager {
public:
    using TManager::TManager;

    bool HandleMessage(int, const QString&) override { return false; }

    std::atomic<bool> Busy{false};
};

// A node of the OPC UA address space, as panel objects see it.
class IUA_XML_NODE {
public:
    IUA_XML_NODE() = default;
    IUA_XML_NODE(const IUA_XML_NODE&) = delete;
    IUA_XML_NODE& operator=(const IUA_XML_NODE&) = delete;
    virtual ~IUA_XML_NODE() = default;
    virtual IUA_XML_NODE* SetAttr(const QString& name, const QString& value, IRegisterValue* bound) = 0;
    virtual QString GetAttr(const QString& name) = 0;
    virtual IUA_XML_NODE* AddObject(TUA_ExtensionObject* object) = 0;
    // Takes the node and everything under it out of the address space and frees it.
    virtual void Remove() = 0;
    // Expires when the node is freed, also when the whole address space goes.
    std::weak_ptr<IUA_XML_NODE> WeakRef() { return std::shared_ptr<IUA_XML_NODE>(alive_, this); }

private:
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

// The node a panel object (loop, device, sub-channel, zone) made for itself:
// it leaves the address space when the object goes, with its registers'
// nodes, so no client reads an object that is gone. A node already freed
// (the address space emptied first) is left alone.
class TOwnedUaNode {
public:
    TOwnedUaNode() = default;
    TOwnedUaNode(const TOwnedUaNode&) = delete;
    TOwnedUaNode& operator=(const TOwnedUaNode&) = delete;
    ~TOwnedUaNode() { Release(); }

    void Set(IUA_XML_NODE* node)
    {
        Release();
        node_ = node ? node->WeakRef() : std::weak_ptr<IUA_XML_NODE>();
    }
    void Release()
    {
        if (const std::shared_ptr<IUA_XML_NODE> node = node_.lock())
            node->Remove();
        node_.reset();
    }
    IUA_XML_NODE* Get() const { return node_.lock().get(); }

private:
    std::weak_ptr<IUA_XML_NODE> node_;
};

// The OPC UA server manager (slot 18), as the installation model uses it.
class IOpcUaManager : public TManager {
public:
    using TManager::TManager;

    virtual void Init() = 0;
    virtual void Shutdown() override = 0;
    virtual bool Initialised() const = 0;
    virtual int NewNodeId() = 0;
    virtual IUA_XML_NODE* AddObjectTypeNode(int parentNodeId, int nodeId, const QString& browseName) = 0;
    virtual IUA_XML_NODE* AddFolderNode(int parentNodeId, int nodeId, const QString& browseName) = 0;
    virtual IUA_XML_NODE* AddObjectTypeNodeUnder(IUA_XML_NODE* parent, int nodeId, const QString& browseName) = 0;
    virtual IUA_XML_NODE* AddFolderNodeUnder(IUA_XML_NODE* parent, int nodeId, const QString& browseName) = 0;
    virtual IUA_XML_NODE* AddVariableNodeUnder(IUA_XML_NODE* parent, int nodeId, const QString& browseName) = 0;
    virtual IUA_XML_NODE* AddMethodNodeUnder(IUA_XML_NODE* parent, int nodeId, const QString& browseName) = 0;
    // The owner's own node id is the handle its command Methods carry.
    virtual void RegisterCommandMethod(int methodNodeId, TminimalBaseObject* owner) = 0;
    // A method argument's descriptor ("298\1\Argument1\6\0\-1\0\text") as an object of the node.
    virtual void AddArgumentObject(IUA_XML_NODE* node, const QString& descriptor) = 0;
};

}  // namespace norva
