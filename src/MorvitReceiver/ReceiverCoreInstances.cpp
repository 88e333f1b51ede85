// The receiver core compiled for the receiver's own endpoint key. The core's
// members are defined in its source files and instantiated there for the keys
// its module can see; ReceiverEndpoint lives above that module, so the same
// definitions are instantiated here for it instead.

#include "DuroroDavedCore/SpikeReceiverCoreInstances.h"
#include "MorvitReceiver/ReceiverEndpoint.h"

#undef SPIKE_RECEIVER_CORE_FOR_EACH_ENDPOINT
#define SPIKE_RECEIVER_CORE_FOR_EACH_ENDPOINT(X) X(morvit_receiver::ReceiverEndpoint)

#include "DuroroDavedCore/SpikeReceiverCoreCommands.cpp"
#include "DuroroDavedCore/SpikeReceiverCoreDispatch.cpp"
#include "DuroroDavedCore/SpikeReceiverCoreEndpoints.cpp"
#include "DuroroDavedCore/SpikeReceiverCoreLinkMessages.cpp"
#include "DuroroDavedCore/SpikeReceiverCoreMapping.cpp"
#include "DuroroDavedCore/SpikeReceiverCoreTyping.cpp"
