/*
 * Adds nodes to an endpoint's address space and finds them again by numeric id. Both ways of
 * adding end in Register, which hangs the node in the tree under root_ and enters it in nodeMap_,
 * so tree and index grow together. AddNode looks the parent up in that index, so a parent has to
 * be added before its children. A refused node gives null and a log line.
 */
#include "opcua/ua_endpoint.h"

#include "core/log.h"
#include "opcua/ua_tcp_server.h"

namespace norva {

TUA_EndPoint::TUA_EndPoint(TUA_TCP_Server* server)
    : owner_(server), root_(std::make_unique<tUA_XML_NODE>(QStringLiteral("root")))
{
}

TUA_EndPoint::~TUA_EndPoint() = default;

void TUA_EndPoint::Log(const QString& line) const
{
    if (owner_ && owner_->Log())
        owner_->Log()->Log(line);
}

tUA_XML_NODE* TUA_EndPoint::FindNode(std::uint32_t nodeId) const
{
    return nodeMap_.Find(TUA_NodeId::CreateNumeric(nodeId));
}

tUA_XML_NODE* TUA_EndPoint::AddNode(std::uint32_t parentId, std::uint32_t nodeId, const QString& browseName,
                                    std::int32_t nodeClass, std::uint32_t referenceType,
                                    std::uint32_t typeDefinition)
{
    if (parentId == 0) {
        // The new root replaces the whole tree.
        nodeMap_.Clear();
        root_->Clear();
        // The index is already empty here, so Register finds no duplicate and cannot refuse the
        // new root. A pointer to the old root is dead from here on.
        root_ = std::make_unique<tUA_XML_NODE>(QString::number(nodeId));
        return Register(nullptr, nodeId, browseName, nodeClass, referenceType, typeDefinition);
    }
    tUA_XML_NODE* parent = FindNode(parentId);
    if (!parent) {
        Log(QStringLiteral("OPC UA: узел %1 не добавлен, нет родителя %2").arg(nodeId).arg(parentId));
        return nullptr;
    }
    return Register(parent, nodeId, browseName, nodeClass, referenceType, typeDefinition);
}

tUA_XML_NODE* TUA_EndPoint::AddNodeUnder(tUA_XML_NODE* parent, std::uint32_t nodeId, const QString& browseName,
                                         std::int32_t nodeClass, std::uint32_t referenceType,
                                         std::uint32_t typeDefinition)
{
    if (!parent) {
        Log(QStringLiteral("OPC UA: узел %1 не добавлен, нет родителя").arg(nodeId));
        return nullptr;
    }
    return Register(parent, nodeId, browseName, nodeClass, referenceType, typeDefinition);
}

tUA_XML_NODE* TUA_EndPoint::Register(tUA_XML_NODE* parent, std::uint32_t nodeId, const QString& browseName,
                                     std::int32_t nodeClass, std::uint32_t referenceType,
                                     std::uint32_t typeDefinition)
{
    const TUA_NodeId id = TUA_NodeId::CreateNumeric(nodeId);
    // Checked before AddChildNamed, so a refused id leaves the tree, the index and the counter as
    // they were.
    if (nodeMap_.Find(id)) {
        // Two nodes under one id would confuse every client that browses them.
        Log(QStringLiteral("OPC UA: узел %1 не добавлен, такой узел уже есть").arg(nodeId));
        return nullptr;
    }
    // Without a parent the node is root_ itself, which AddNode has just created under this id.
    tUA_XML_NODE* node = parent ? parent->AddChildNamed(QString::number(nodeId)) : root_.get();
    node->SetAttr(QStringLiteral("NodeId"), QString::number(nodeId))
        ->SetAttr(QStringLiteral("BrowseName"), browseName)
        ->SetAttr(QStringLiteral("NodeClass"), QString::number(nodeClass))
        ->SetAttr(QStringLiteral("referenceTypeId"), QString::number(referenceType))
        ->SetAttr(QStringLiteral("DataTypeDefinition"), QString::number(typeDefinition));
    nodeMap_.Insert(id, node);
    node->SetMap(&nodeMap_, id);
    // Counts the nodes registered; replacing the root through AddNode does not set it back.
    ++nodeCounter_;
    return node;
}

}  // namespace norva
