#pragma once

#include "opcua/ua_server_objects.h"
#include "opcua/ua_xml_node.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace norva {

class TUA_TCP_Server;

// One endpoint of the server: its address space (a tree under the root and a
// NodeId index over it), its sessions, subscriptions and methods.
class TUA_EndPoint {
public:
    explicit TUA_EndPoint(TUA_TCP_Server* server);
    ~TUA_EndPoint();

    bool IsActive() const { return active_; }

    // Adds a node named by its id under the node `parentId` (0: the node
    // becomes the new root, the old tree is emptied). Nothing, and a log line,
    // when the parent is unknown or the id is already taken.
    tUA_XML_NODE* AddNode(std::uint32_t parentId, std::uint32_t nodeId, const QString& browseName,
                          std::int32_t nodeClass, std::uint32_t referenceType, std::uint32_t typeDefinition);
    tUA_XML_NODE* AddNodeUnder(tUA_XML_NODE* parent, std::uint32_t nodeId, const QString& browseName,
                               std::int32_t nodeClass, std::uint32_t referenceType, std::uint32_t typeDefinition);

    // Fills the address space with the standard namespace-0 nodes (true) or
    // empties it (false); nothing when it already is in that state.
    void BuildStandardAddressSpace(bool active);

    tUA_XML_NODE* Root() const { return root_.get(); }
    tUA_XML_NODE* FindNode(std::uint32_t nodeId) const;
    const TUA_NodeMap& NodeMap() const { return nodeMap_; }
    TUA_TCP_Server* Owner() const { return owner_; }
    std::int64_t NodeCounter() const { return nodeCounter_; }

    QStringList Policies;
    std::vector<std::unique_ptr<TUA_Session>> Sessions;
    std::vector<std::unique_ptr<TUA_Subscr>> Subscriptions;
    std::vector<TUA_CallMethod> Methods;
    bool Sampling = false;
    QString Url;
    QString Scheme;
    QString Certificate;
    QString PrivateKey;
    double DefaultSamplingInterval = 1000.0;
    std::int32_t SubscriptionsPerSession = 10;
    std::int32_t HighestMonitoredItemId = 1000;
    std::int32_t RetainedAgeLimit = 0;

private:
    tUA_XML_NODE* Register(tUA_XML_NODE* parent, std::uint32_t nodeId, const QString& browseName,
                           std::int32_t nodeClass, std::uint32_t referenceType, std::uint32_t typeDefinition);
    void Log(const QString& line) const;

    bool active_ = false;
    std::int64_t nodeCounter_ = 0;
    TUA_TCP_Server* owner_;
    // Declared before the root so that the nodes leave the map while it exists.
    TUA_NodeMap nodeMap_;
    std::unique_ptr<tUA_XML_NODE> root_;
};

}  // namespace norva
