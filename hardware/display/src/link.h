// Between the chip and the MDDI link model: the chip serves the link's register blocks and
// hands it the writes and the DMA2 frames; the link raises its status bits through the chip.
#pragma once

#include <cstdint>

#include "hardware/display/chip.h"

namespace hwdisplay::link {

// Constructs the link (the chip asks first, so the link outlives the chip's thread).
void Touch();
// A driver's write to the host block (after the chip stored it).
void Written(uint32_t offset, uint32_t value);
void Reset();
// A DMA2 transfer to the MDDI client: its lines go to the panel.
void Dma2(const Frame& frame);

// Implemented by the chip: ORs `bits` into the host's status word and answers the enabled ones.
uint32_t RaiseStatus(uint32_t bits);
uint32_t HostRegister(uint32_t offset);
void SetHostRegister(uint32_t offset, uint32_t value);

}  // namespace hwdisplay::link
