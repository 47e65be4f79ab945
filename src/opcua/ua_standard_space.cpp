// The standard namespace-0 nodes every endpoint starts with.

#include "opcua/ua_endpoint.h"
#include "opcua/ua_tcp_server.h"

#include <array>
#include <utility>

namespace norva {
namespace {

// Values filled in from the server when the nodes are made.
constexpr const char* kProductUri = "<ProductURI>";
// Stands in the NamespaceArray row until the joined namespace list replaces it. Rows must use this
// constant and not retype its text, because the replacement compares pointers.
constexpr const char* kNamespaces = "<NamespaceArray>";
// Marks the ServerArray value, which becomes the owner's application URI.
constexpr const char* kApplicationUri = "<ApplicationURI>";

// One row of the table below, from which one node is made. Rows are worked through from top to
// bottom and name their parent by id, so each parent stands above its children; a new row belongs
// somewhere below its parent's.
struct TStandardNode {
    std::uint32_t id;
    // Zero only for Root, which has no row above it.
    std::uint32_t parent;
    const char* browseName;
    // The values in use are single bits (1, 2, 8, 16, 32, 64), which is what lets PassesClass test
    // them against a browse mask.
    std::int32_t nodeClass;
    // The reference type by which the parent holds this node: Auditing hangs below Server by 46,
    // ServerStatus by 47.
    std::uint32_t reference;
    // Zero where the row names no type, as in most rows that are types themselves. The number may
    // point to a row further down: Server names 2004, which comes much later.
    std::uint32_t typeDefinition;
    // Filled from the front, because reading stops at the first empty slot. Three is just enough
    // for ValueRank, Value and DataType of the two array rows. Numbers are written as text, and
    // limits such as MaxNodesPerBrowse are literals here: they do not follow MaxNodesPerRequest or
    // MaxContinuationPoints, which the services use, when those change.
    std::array<std::pair<const char*, const char*>, 3> attrs;  // unused slots hold nullptr
};

using A = std::pair<const char*, const char*>;

// 35 Organizes, 40 HasTypeDefinition, 45 HasSubtype, 46 HasProperty, 47 HasComponent.
const TStandardNode kStandardNodes[] = {
    {84, 0, "Root", 1, 35, 61, {}},
    {87, 84, "Views", 1, 35, 61, {}},
    {85, 84, "Objects", 1, 35, 61, {}},
    {2253, 85, "Server", 1, 35, 2004, {}},
    {2994, 2253, "Auditing", 2, 46, 68, {A{"Value", "0"}, A{"DataType", "1"}}},
    {2256, 2253, "ServerStatus", 2, 47, 2138, {A{"Value", "Running"}, A{"DataType", "12"}}},
    {2261, 2253, "ProductName", 2, 47, 2138, {A{"Value", "Krenal_OPS_UA_Server"}, A{"DataType", "12"}}},
    {2262, 2253, "ProductURI", 2, 47, 2138, {A{"Value", kProductUri}, A{"DataType", "12"}}},
    {2263, 2253, "Manufacturer Name", 2, 47, 2138, {A{"Value", "ZyvSOFTWARE"}, A{"DataType", "12"}}},
    {2264, 2253, "Software Version", 2, 47, 2138, {A{"Value", "0.0.2.5"}, A{"DataType", "12"}}},
    {2265, 2253, "Build number", 2, 47, 2138, {A{"Value", "001"}, A{"DataType", "12"}}},
    // 0 is Running in the ServerState enumeration.
    {2259, 2256, "State", 2, 47, 63, {A{"Value", "0"}, A{"DataType", "6"}}},
    {2255, 2253, "NamespaceArray", 2, 46, 68, {A{"ValueRank", "1"}, A{"Value", kNamespaces}, A{"DataType", "140"}}},
    {2254, 2253, "ServerArray", 2, 46, 68, {A{"ValueRank", "1"}, A{"Value", kApplicationUri}, A{"DataType", "140"}}},
    {2268, 2253, "ServerCapabilities", 1, 47, 2013, {}},
    {11702, 2268, "MaxArrayLength", 2, 46, 68, {A{"Value", "65536"}, A{"DataType", "7"}}},
    {11703, 2268, "MaxStringLength", 2, 46, 68, {A{"Value", "16777216"}, A{"DataType", "7"}}},
    {2735, 2268, "MaxBrowseContinuationPoints", 2, 46, 68, {A{"Value", "5"}, A{"DataType", "5"}}},
    {2736, 2268, "MaxQueryContinuationPoints", 2, 46, 68, {A{"Value", "5"}, A{"DataType", "5"}}},
    {2737, 2268, "MaxHistoryContinuationPoints", 2, 46, 68, {A{"Value", "5"}, A{"DataType", "5"}}},
    {86, 84, "Types", 1, 35, 61, {}},
    {88, 86, "ObjectTypes", 1, 35, 61, {}},
    {58, 88, "BaseObjectType", 8, 35, 0, {}},
    {2041, 58, "BaseEventType", 8, 45, 0, {}},
    {2013, 58, "ServerCapabilitiesType", 8, 45, 0, {}},
    {2020, 58, "ServerDiagnosticsType", 8, 45, 0, {}},
    {2026, 58, "SessionsDiagnosticsSummaryType", 8, 45, 0, {}},
    {2029, 58, "SessionDiagnosticsObjectType", 8, 45, 0, {}},
    {2033, 58, "VendorServerInfoType", 8, 45, 0, {}},
    {2034, 58, "ServerRedundancyType", 8, 45, 0, {}},
    {77, 58, "ModellingRuleType", 8, 45, 0, {}},
    {61, 58, "FolderType", 8, 40, 0, {}},
    {76, 58, "DataTypeEncodingType", 8, 45, 0, {}},
    {75, 58, "DataTypeSystemType", 8, 45, 0, {}},
    {2307, 58, "StateType", 8, 45, 0, {}},
    {2310, 58, "TransitionType", 8, 45, 0, {}},
    {2004, 58, "ServerType", 8, 45, 0, {}},
    {89, 86, "VariableTypes", 1, 35, 61, {}},
    {62, 89, "BaseVariableType", 16, 35, 0, {}},
    {63, 62, "BaseDataVariableType", 16, 45, 0, {}},
    {68, 62, "PropertyType", 16, 45, 0, {}},
    {91, 86, "ReferenceTypes", 1, 35, 61, {}},
    {31, 91, "References", 32, 35, 61, {A{"IsAbstract", "1"}, A{"Symmetric", "1"}}},
    {33, 31, "HierarchicalReferences", 32, 45, 0, {A{"IsAbstract", "1"}}},
    {34, 33, "HasChild", 32, 45, 0, {A{"IsAbstract", "1"}}},
    {44, 34, "Aggregates", 32, 45, 0, {A{"IsAbstract", "1"}}},
    {47, 44, "HasComponent", 32, 45, 0, {A{"InverseName", "ComponentOf"}}},
    {46, 44, "HasProperty", 32, 45, 0, {A{"InverseName", "PropertyOf"}}},
    {45, 34, "HasSubtype", 32, 45, 0, {A{"InverseName", "SubtypeOf"}}},
    {36, 33, "HasEventSource", 32, 45, 0, {A{"InverseName", "EventSourceOf"}}},
    {35, 33, "Organizes", 32, 45, 0, {A{"InverseName", "OrganizedBy"}}},
    {32, 31, "NonHierarchicalReferences", 32, 45, 0, {A{"IsAbstract", "1"}}},
    {40, 32, "HasTypeDefinition", 32, 45, 0, {A{"InverseName", "Defines"}}},
    {90, 86, "DataTypes", 1, 35, 61, {}},
    {24, 90, "BaseDataType", 64, 35, 0, {A{"IsAbstract", "1"}}},
    {1, 24, "Boolean", 64, 45, 0, {}},
    {26, 24, "Number", 64, 45, 0, {A{"IsAbstract", "1"}}},
    {27, 26, "Integer", 64, 45, 0, {A{"IsAbstract", "1"}}},
    {2, 27, "SByte", 64, 45, 0, {}},
    {4, 27, "Int16", 64, 45, 0, {}},
    {6, 27, "Int32", 64, 45, 0, {}},
    {8, 27, "Int64", 64, 45, 0, {}},
    {28, 26, "UInteger", 64, 45, 0, {A{"IsAbstract", "1"}}},
    {3, 28, "Byte", 64, 45, 0, {}},
    {5, 28, "UInt16", 64, 45, 0, {}},
    {7, 28, "UInt32", 64, 45, 0, {}},
    {9, 28, "UInt64", 64, 45, 0, {}},
    {11, 26, "Double", 64, 45, 0, {}},
    {10, 26, "Float", 64, 45, 0, {}},
    {12, 24, "String", 64, 45, 0, {}},
    {11704, 2268, "OperationLimits", 1, 47, 11564, {}},
    {12165, 11704, "MaxNodesPerHistoryReadData", 2, 46, 0, {A{"Value", "10"}, A{"DataType", "6"}}},
    {12166, 11704, "MaxNodesPerHistoryReadEvents", 2, 46, 0, {A{"Value", "10"}, A{"DataType", "6"}}},
    {12167, 11704, "MaxNodesPerHistoryUpdateData", 2, 46, 0, {A{"Value", "10"}, A{"DataType", "6"}}},
    {12168, 11704, "MaxNodesPerHistoryUpdateEvents", 2, 46, 0, {A{"Value", "10"}, A{"DataType", "6"}}},
    {11705, 11704, "MaxNodesPerRead", 2, 46, 0, {A{"Value", "10"}, A{"DataType", "6"}}},
    {11707, 11704, "MaxNodesPerWrite", 2, 46, 0, {A{"Value", "10"}, A{"DataType", "6"}}},
    {11709, 11704, "MaxNodesPerMethodCall", 2, 46, 0, {A{"Value", "10"}, A{"DataType", "6"}}},
    {11710, 11704, "MaxNodesPerBrowse", 2, 46, 0, {A{"Value", "10"}, A{"DataType", "6"}}},
    {11711, 11704, "MaxNodesPerRegisterNodes", 2, 46, 0, {A{"Value", "10"}, A{"DataType", "6"}}},
    {11712, 11704, "MaxNodesPerTranslateBrowsePathsToNodeIds", 2, 46, 0, {A{"Value", "10"}, A{"DataType", "6"}}},
    {11713, 11704, "MaxNodesPerNodeManagement", 2, 46, 0, {A{"Value", "10"}, A{"DataType", "6"}}},
    {11714, 11704, "MaxMonitoredItemsPerCall", 2, 46, 0, {A{"Value", "10"}, A{"DataType", "6"}}},
    {11564, 61, "OperationLimitsType", 1, 45, 0, {}},
    {11565, 11564, "MaxNodesPerRead", 2, 46, 0, {A{"Value", "6"}, A{"DataType", "6"}}},
    {11567, 11564, "MaxNodesPerWrite", 2, 46, 0, {A{"Value", "6"}, A{"DataType", "6"}}},
    {11569, 11564, "MaxNodesPerMethodCall", 2, 46, 0, {A{"Value", "6"}, A{"DataType", "6"}}},
    {11570, 11564, "MaxNodesPerBrowse", 2, 46, 0, {A{"Value", "6"}, A{"DataType", "6"}}},
    {11571, 11564, "MaxNodesPerRegisterNodes", 2, 46, 0, {A{"Value", "6"}, A{"DataType", "6"}}},
    {11572, 11564, "MaxNodesPerTranslateBrowsePathsToNodeIds", 2, 46, 0, {A{"Value", "6"}, A{"DataType", "6"}}},
    {11573, 11564, "MaxNodesPerNodeManagement", 2, 46, 0, {A{"Value", "6"}, A{"DataType", "6"}}},
    {11574, 11564, "MaxMonitoredItemsPerCall", 2, 46, 0, {A{"Value", "6"}, A{"DataType", "6"}}},
    {12161, 11564, "MaxNodesPerHistoryReadData", 2, 46, 0, {A{"Value", "6"}, A{"DataType", "6"}}},
    {12162, 11564, "MaxNodesPerHistoryReadEvents", 2, 46, 0, {A{"Value", "6"}, A{"DataType", "6"}}},
    {12163, 11564, "MaxNodesPerHistoryUpdateData", 2, 46, 0, {A{"Value", "6"}, A{"DataType", "6"}}},
    {12164, 11564, "MaxNodesPerHistoryUpdateEvents", 2, 46, 0, {A{"Value", "6"}, A{"DataType", "6"}}},
};

}  // namespace

// Switches the standard nodes on or off. Turning them on fills the tree from kStandardNodes with
// the server's own URIs put in; turning them off empties map and tree.
void TUA_EndPoint::BuildStandardAddressSpace(bool active)
{
    // A repeated call with the same state does nothing, so the rows are not added a second time.
    if (active_ == active)
        return;
    // Reset in both directions, and before the first AddNode, so each build starts from the same
    // count.
    nodeCounter_ = 0;
    if (active) {
        // Without an owner both URIs are empty and the nodes are still made. The texts are copied
        // into the nodes now; a URI changed on the owner later shows up only after the space has
        // been switched off and on again.
        const QString appUri = owner_ ? owner_->ApplicationUri : QString();
        const QString productUri = owner_ ? owner_->ProductUri : QString();
        // The order matters, as a client reads a namespace index as a position in this list: the
        // standard namespace is 0 and the application's is 1. An empty application URI keeps its
        // place in the join, so the two after it stay at 2 and 3. The separator is two characters,
        // a backslash and the letter n, and not a line break.
        const QString namespaces = QStringList{QStringLiteral("http://opcfoundation.org/UA/"), appUri,
                                               QStringLiteral("http://opcfoundation.org/UA/DI/"),
                                               QStringLiteral("http://PLCopen.org/OpcUa/IEC61131-3/")}
                                       .join(QStringLiteral("\\n"));
        for (const TStandardNode& row : kStandardNodes) {
            tUA_XML_NODE* node = AddNode(row.parent, row.id, QString::fromUtf8(row.browseName), row.nodeClass,
                                         row.reference, row.typeDefinition);
            // A row that yields no node loses its attributes, but the rows after it are still
            // tried.
            if (!node)
                continue;
            // Auditing, for example, sets Value and DataType and then stops at its empty third
            // slot; a row with no attributes stops at once.
            for (const auto& [name, value] : row.attrs) {
                if (!name)
                    break;
                QString text = QString::fromUtf8(value);
                // Compares addresses, not characters. It works because the table holds the very
                // pointers of the three constants; an ordinary value goes through unchanged, even
                // if its text were to look like a placeholder.
                if (value == kProductUri)
                    text = productUri;
                else if (value == kNamespaces)
                    text = namespaces;
                else if (value == kApplicationUri)
                    text = appUri;
                // NamespaceArray thus gets ValueRank "1" as written, the joined list as its Value,
                // and DataType "140" as written.
                node->SetAttr(QString::fromUtf8(name), text);
            }
        }
    } else {
        // Map and tree are cleared together, so that no lookup leads to a node that has gone.
        // Nothing here picks out the standard rows, so nodes added to the tree later go as well.
        // Pointers obtained from FindNode before this must not be used afterwards.
        nodeMap_.Clear();
        root_->Clear();
    }
    // Set last and without regard to skipped rows, so calling again with true does not retry them;
    // the space has to be switched off first.
    active_ = active;
}

}  // namespace norva
