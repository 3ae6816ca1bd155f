// Stand-ins for the components, agents and the video-decoder service that the framework's
// registries name but that other parts of the media manager provide: they have the operation
// tables and answer every request, so that graphs can be built and driven until the real ones
// land. The stand-in decoder service decodes through the codec-library wrappers on a thread of
// its own and reports as the real one does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/manager/framework/framework.h"

// A component of the given kind whose task acknowledges every notification at once and whose
// custom commands are released and answered 0.
int MFW_StandInComponentCreate(MFW_Object** out, MFW_Component* owner, uint32_t kind);
int MFW_StandInSourceCreate(MFW_Object** out, MFW_Component* owner);
int MFW_StandInSinkCreate(MFW_Object** out, MFW_Component* owner);

extern const MFW_ServiceOps kMfwStandInDecoderService;

namespace mfw::standin {

// What the stand-in decoder service was asked, as "code:argument" (argument 0 for records), and
// what it should refuse.
std::vector<std::string> DecoderRequests();
void ResetDecoderService();
// Requests of this code answer -1 from now on.
void RefuseDecoderRequest(uint32_t code);

}  // namespace mfw::standin
