/*
 * Creates the panel's nodes through the endpoint and lets an OPC UA method call run a command of a
 * model object. The node helpers end in AddNode or AddNodeUnder, and both pass their result
 * through Count, which drives the next free node id. RegisterCommandMethod stores the owner under
 * its node id and gives the endpoint a procedure that leads to CallCommandMethod. That call finds
 * the object by the handle in its inputs, reserves the command's lines in the remote send share
 * and then sends the command.
 */
#include "opcua/ua_panel_nodes.h"

#include "opcua/ua_endpoint.h"
#include "opcua/ua_types.h"
#include "opcua/ua_xml_node.h"
#include "core/command_lines.h"
#include "core/global.h"
#include "core/remote_send_share.h"
#include "model/minimal_base_object.h"
#include "model/model_env.h"
#include "model/register.h"

#include <optional>

namespace norva {
namespace {

constexpr QChar kStringType = QChar(12);
const QString kBridgeTag = QStringLiteral("CallRegProcAddr");

}  // namespace

void TUA_PanelNodes::Clear()
{
    // Methods already registered with the endpoint stay there. With the object table empty, a call
    // through them finds no object and returns good with no outputs.
    created_ = 0;
    objects_.clear();
}

tUA_XML_NODE* TUA_PanelNodes::Count(tUA_XML_NODE* node)
{
    // A failed creation is not counted, so NewNodeId offers the same id again: after two successes
    // and one failure it is still 60002.
    if (node)
        ++created_;
    return node;
}

tUA_XML_NODE* TUA_PanelNodes::AddNode(int parentId, int nodeId, const QString& browseName, int nodeClass,
                                      int referenceType, int typeDefinition)
{
    // Parent 0 would replace the whole address space.
    if (!endpoint_ || parentId <= 0 || nodeId <= 0)
        return nullptr;
    return Count(endpoint_->AddNode(std::uint32_t(parentId), std::uint32_t(nodeId), browseName, nodeClass,
                                    std::uint32_t(referenceType), std::uint32_t(typeDefinition)));
}

// Takes the parent as a pointer, so a null parent is refused here where AddNode checks the
// parent's number.
tUA_XML_NODE* TUA_PanelNodes::AddNodeUnder(tUA_XML_NODE* parent, int nodeId, const QString& browseName,
                                           int nodeClass, int referenceType, int typeDefinition)
{
    if (!endpoint_ || !parent || nodeId <= 0)
        return nullptr;
    return Count(endpoint_->AddNodeUnder(parent, std::uint32_t(nodeId), browseName, nodeClass,
                                         std::uint32_t(referenceType), std::uint32_t(typeDefinition)));
}

tUA_XML_NODE* TUA_PanelNodes::AddObjectTypeNode(int parentId, int nodeId, const QString& name)
{
    return AddNode(parentId, nodeId, name, NC_ObjectType, 45, 0);
}

tUA_XML_NODE* TUA_PanelNodes::AddObjectTypeNodeUnder(tUA_XML_NODE* parent, int nodeId, const QString& name)
{
    return AddNodeUnder(parent, nodeId, name, NC_ObjectType, 45, 0);
}

tUA_XML_NODE* TUA_PanelNodes::AddFolderNode(int parentId, int nodeId, const QString& name)
{
    return AddNode(parentId, nodeId, name, NC_Object, 35, 61);
}

tUA_XML_NODE* TUA_PanelNodes::AddFolderNodeUnder(tUA_XML_NODE* parent, int nodeId, const QString& name)
{
    return AddNodeUnder(parent, nodeId, name, NC_Object, 35, 61);
}

tUA_XML_NODE* TUA_PanelNodes::AddVariableNode(int parentId, int nodeId, const QString& name)
{
    return AddNode(parentId, nodeId, name, NC_Variable, 47, 68);
}

tUA_XML_NODE* TUA_PanelNodes::AddVariableNodeUnder(tUA_XML_NODE* parent, int nodeId, const QString& name)
{
    return AddNodeUnder(parent, nodeId, name, NC_Variable, 47, 68);
}

tUA_XML_NODE* TUA_PanelNodes::AddMethodNode(int parentId, int nodeId, const QString& name)
{
    return AddNode(parentId, nodeId, name, NC_Method, 34, 0);
}

tUA_XML_NODE* TUA_PanelNodes::AddMethodNodeUnder(tUA_XML_NODE* parent, int nodeId, const QString& name)
{
    return AddNodeUnder(parent, nodeId, name, NC_Method, 34, 0);
}

tUA_XML_NODE* TUA_PanelNodes::AddDataTypeNode(int parentId, int nodeId, const QString& name)
{
    return AddNode(parentId, nodeId, name, NC_DataType, 35, 0);
}

tUA_XML_NODE* TUA_PanelNodes::AddDataTypeNodeUnder(tUA_XML_NODE* parent, int nodeId, const QString& name)
{
    return AddNodeUnder(parent, nodeId, name, NC_DataType, 35, 0);
}

void TUA_PanelNodes::RegisterCommandMethod(int methodNodeId, TminimalBaseObject* owner)
{
    if (!endpoint_)
        return;
    // The key is the node id the owner has at this moment, so that id must be set before the call.
    // A second owner with the same id replaces the first.
    if (owner)
        objects_.insert(owner->OpcUaNodeId, owner);
    TUA_CallMethod method;
    method.MethodId = TUA_NodeId::CreateNumeric(std::uint32_t(methodNodeId));
    // The procedure captures this object, which must therefore live as long as the endpoint can
    // call the method. The method id is not passed on: the handle in the inputs alone picks the
    // object.
    method.Proc = [this](const QStringList& inputs, QStringList* outputs) { return CallCommandMethod(inputs, outputs); };
    endpoint_->Methods.push_back(std::move(method));
}

UA_StatusCode TUA_PanelNodes::CallCommandMethod(const QStringList& inputs, QStringList* outputs)
{
    outputs->clear();
    QStringList args;
    for (int i = 0; i < std::min<qsizetype>(inputs.size(), MaxCallArguments); ++i) {
        const QString& in = inputs[i];
        // An argument of another type becomes an empty text instead of being dropped, so the ones
        // behind it keep their positions.
        args << ((!in.isEmpty() && in[0] == kStringType) ? in.mid(1) : QString());
    }
    if (args.size() < 3 || args[0] != kBridgeTag)
        return UA_STATUSCODE_GOOD;
    bool ok = false;
    const int handle = args[1].toInt(&ok);
    // The result is null for a handle that is no integer, for an unknown one, and for an object
    // that has been deleted, since the QPointer clears itself.
    TminimalBaseObject* object = ok ? objects_.value(handle) : nullptr;
    // A name the object has no command register for would be reported as done.
    if (!object || !object->CommandRegisters().FindByName(args[2]))
        return UA_STATUSCODE_GOOD;
    // A command register's lines are charged to the session that called; a
    // call from no session (the panel's own) is charged to OPC UA.
    TRemoteSendShare& share = object->Env().Global().RemoteSend;
    // Lives until the function returns, so the reservation and SendCommand run under the same
    // request.
    std::optional<TRemoteRequest> outside;
    if (!TRemoteRequest::Current())
        outside.emplace(&share, QStringLiteral("OPC UA"));
    // Reserved before anything is sent: a refusal leaves the command unsent and the outputs empty.
    if (!TRemoteRequest::Current()->Reserve(CommandLines(TCommandKind::RegisterCommand)))
        return UA_BadResourceUnavailable;
    object->SendCommand(args[2]);
    *outputs << QString(kStringType) + u'1';
    return UA_STATUSCODE_GOOD;
}

bool TUA_PanelNodes::AddArgument(tUA_XML_NODE* node, const QString& descriptor)
{
    if (!node)
        return false;
    auto object = TUA_ExtensionObject::Create(descriptor);
    if (!object)
        return false;
    // release() gives up the unique pointer's ownership, so the object is the node's from here on.
    node->AddObject(object.release());
    return true;
}

}  // namespace norva
