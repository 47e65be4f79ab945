#pragma once

// The panel's objects in the address space: node ids from 60000 on, the node
// operations the installation model calls, and the bridge through which a
// method call runs a command register of a loop, device or sub-channel.

#include "opcua/ua_server_objects.h"
#include "model/minimal_base_object.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace norva {

class TUA_EndPoint;
class tUA_XML_NODE;

class TUA_PanelNodes {
public:
    static constexpr int FirstNodeId = 60000;
    static constexpr int MaxCallArguments = 11;

    // Without an endpoint every node operation makes nothing.
    void SetEndPoint(TUA_EndPoint* endpoint) { endpoint_ = endpoint; }
    TUA_EndPoint* EndPoint() const { return endpoint_; }

    // The number of nodes made plus 60000: a caller makes its node before it
    // takes the next id.
    int NewNodeId() const { return FirstNodeId + created_; }
    int Created() const { return created_; }
    // Forgets the nodes and the objects; the next load counts from 60000 again.
    void Clear();

    tUA_XML_NODE* AddNode(int parentId, int nodeId, const QString& browseName, int nodeClass, int referenceType,
                          int typeDefinition);
    tUA_XML_NODE* AddNodeUnder(tUA_XML_NODE* parent, int nodeId, const QString& browseName, int nodeClass,
                               int referenceType, int typeDefinition);
    tUA_XML_NODE* AddObjectTypeNode(int parentId, int nodeId, const QString& name);
    tUA_XML_NODE* AddObjectTypeNodeUnder(tUA_XML_NODE* parent, int nodeId, const QString& name);
    tUA_XML_NODE* AddFolderNode(int parentId, int nodeId, const QString& name);
    tUA_XML_NODE* AddFolderNodeUnder(tUA_XML_NODE* parent, int nodeId, const QString& name);
    tUA_XML_NODE* AddVariableNode(int parentId, int nodeId, const QString& name);
    tUA_XML_NODE* AddVariableNodeUnder(tUA_XML_NODE* parent, int nodeId, const QString& name);
    tUA_XML_NODE* AddMethodNode(int parentId, int nodeId, const QString& name);
    tUA_XML_NODE* AddMethodNodeUnder(tUA_XML_NODE* parent, int nodeId, const QString& name);
    tUA_XML_NODE* AddDataTypeNode(int parentId, int nodeId, const QString& name);
    tUA_XML_NODE* AddDataTypeNodeUnder(tUA_XML_NODE* parent, int nodeId, const QString& name);

    // Registers the bridge as the procedure of the method node and the owner
    // under its handle, its own node id.
    void RegisterCommandMethod(int methodNodeId, TminimalBaseObject* owner);
    // Inputs and outputs as texts whose first character is the built-in type
    // id. "CallRegProcAddr", a handle and a command name of that object run
    // the command and answer the String "1"; anything else runs nothing and
    // leaves the outputs empty.
    UA_StatusCode CallCommandMethod(const QStringList& inputs, QStringList* outputs);
    // An argument descriptor ("298\1\Argument1\6\0\-1\0\...") as an object of the node.
    bool AddArgument(tUA_XML_NODE* node, const QString& descriptor);

    TminimalBaseObject* FindObject(int handle) const { return objects_.value(handle); }

private:
    tUA_XML_NODE* Count(tUA_XML_NODE* node);

    TUA_EndPoint* endpoint_ = nullptr;
    int created_ = 0;
    // Objects leave the table by themselves when the installation is freed.
    QHash<int, QPointer<TminimalBaseObject>> objects_;
};

}  // namespace norva
