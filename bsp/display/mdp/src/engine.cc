// The engine: one update composed from the image lists by PPP passes into an output buffer (or
// sent straight from the request's memory), DMA2 to the panel, the interrupt service, the wait
// with dump and the reset.
#include <execinfo.h>

#include <algorithm>
#include <utility>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bsp/bsplib/bsplib.h"
#include "bsp/display/mdp/mdp.h"
#include "hardware/display/chip.h"
#include "hardware/display/mdp_regs.h"
#include "platform/kernel/debug.h"

namespace mdp {

namespace regs = hwdisplay::mdp;

namespace {

constexpr uint32_t kTcxoMdpDma = 20;
// Both limits bound arrays on Compose's stack. Going over either one makes cut return false, and
// DisplayUpdate then drops the whole update with result 0 instead of showing part of it.
constexpr uint32_t kMaxPieces = 64;
constexpr uint32_t kMaxDraws = 128;
// How many transfers may read request memory at once, counted in ppp_direct_in_use_. These take no
// ppp_buffers_ entry.
constexpr uint32_t kDirectBuffers = 3;
// Flags that keep a request off the direct path.
constexpr uint32_t kNotDirect = 0xFF | kFlagAlpha | kFlagKey | kFlagMatrix | 0x1000 | kFlagRegion;

// Decides both how Compose cuts regions and whether DrawPiece may need strips. A request with
// either flag lets what lies below it show through.
bool Blends(uint32_t flags) { return (flags & (kFlagAlpha | kFlagKey)) != 0; }

// One planned PPP job. The pointers refer to the request or to objects in the image lists, so a
// Draw is valid only while those lists stay unchanged, that is, within one Compose call.
struct Draw {
  const MdpImage* image;
  const Geometry* geometry;
  Rect piece;
};

// The base word follows the pixel size and the destination adds its bits. For example, 3 bytes per
// pixel to kDestMddiSecondary gives 0x202140 | 0x4000 | 0x40000 = 0x246140. Types outside the MDDI
// range and kDestLcdSecondary use the base word unchanged.
uint32_t DmaConfig(uint32_t bpp, uint32_t dest_type) {
  uint32_t config = bpp == 2 ? 0x302140 : bpp == 3 ? 0x202140 : 0x212140;
  if (dest_type >= kDestMddiMain && dest_type <= kDestExternal) {
    config |= 0x4000;
    if (dest_type == kDestMddiSecondary) config |= 0x40000;
    if (dest_type == kDestExternal) config |= 0x80000;
  } else if (dest_type == kDestLcdSecondary) {
    config |= 0x8000;
  }
  return config;
}

// The calling thread's frames, innermost first, without this function's own.
void DumpCallStack() {
  void* frames[32];
  const int count = backtrace(frames, 32);
  // backtrace_symbols returns one malloc'd block holding all the strings, so a single free
  // releases it. It can be null when memory is short, and the loop then prints "?" for each frame.
  std::unique_ptr<char*, decltype(&std::free)> names(backtrace_symbols(frames, count), &std::free);
  for (int i = 1; i < count; ++i) {
    platform::DebugPrintf("  #%d %s\r\n", i - 1, names ? names.get()[i] : "?");
  }
}

}  // namespace

// Reference counts for the clock: 1 is held during an update or reset, 2 during a PPP pass, 3
// during a DMA2 transfer. Counter 0 can be counted but does not keep the clock on. A down vote
// stops at zero, which matters because ResetLocked clears the counts while DisplayUpdate still
// holds vote 1 and will give it back later.
void Mdp::Vote(uint32_t counter, bool up) {
  rex::IntLock lock;
  uint32_t& c = votes_.count[counter];
  if (up) ++c; else if (c > 0) --c;
  const bool needed = votes_.count[1] || votes_.count[2] || votes_.count[3] || votes_.count[4];
  if (needed && !votes_.clock_on) {
    SwitchClock();
  } else if (!needed && votes_.clock_on) {
    // In interrupt mode the switch-off is handed to the graph task through clock_deferred_ and
    // kSigIdle. Switching on is done at once in either mode, since register access is about to
    // follow.
    if (rex_is_in_irq_mode() && graph_running_) {
      clock_deferred_ = true;
      rex_set_sigs(&graph_tcb_, kSigIdle);
    } else {
      SwitchClock();
    }
  }
}

// Works out the need again instead of trusting the caller, so a deferred switch-off does nothing
// if a new vote has arrived in between. It also returns early while the clock registers are
// unmapped.
void Mdp::SwitchClock() {
  rex::IntLock lock;
  const bool needed = votes_.count[1] || votes_.count[2] || votes_.count[3] || votes_.count[4];
  if (needed == votes_.clock_on || clock_regs_ == nullptr) return;
  votes_.clock_on = needed;
  hwdisplay::Write32(clock_regs_ + hwdisplay::clock::kMdpClock, needed ? 1 : 0);
}

// Returns 1 once the transfer is handed to QueueDma, not when the pixels have reached the panel,
// and 0 when the request is refused or a wait times out. The caller must hold mdp_lock_, because a
// timeout inside WaitFor runs ResetLocked without taking it.
uintptr_t Mdp::DisplayUpdate(const MdpImage& image) {
  if (!initialised_ || !ValidateImage(image) || dests_[image.dest].type == kDestUnused) return 0;
  Vote(1, true);
  // Gives vote 1 back on every return path. The clock still stays on for a transfer in flight,
  // because StartDma has taken vote 3 by then.
  struct Release {
    Mdp* m;
    ~Release() { m->Vote(1, false); }
  } release{this};

  if (!LoadRequestMatrix(image)) return 0;
  const Destination& d = dests_[image.dest];
  const Geometry g = ComputeGeometry(image);
  const Rect screen{0, static_cast<int32_t>(d.width_1), 0, static_cast<int32_t>(d.height_1)};
  const auto clipped = Intersect(g.screen, screen);
  if (!clipped) return 0;

  // The direct path sends request memory as it is, so it needs an RGB request with none of the
  // excluded flags, lying wholly on the screen, and no enabled image of another layer touching it,
  // above or below. The request's own layer is skipped because Compose places the request ahead of
  // that layer's images anyway, and an opaque request hides them.
  bool direct = IsRgb(image.type) && !(image.flags & kNotDirect) && *clipped == g.screen;
  for (uint32_t l = 0; direct && l < kLayers; ++l) {
    if (l == image.layer) continue;
    for (const ImageObject* o = lists_[image.dest][l]; o != nullptr; o = o->next) {
      if (o->enable == 1 && Intersect(o->geometry.screen, g.screen)) {
        direct = false;
        break;
      }
    }
  }
  if (direct) {
    if (!WaitFor(kSigReply, [&] { return ppp_direct_in_use_ < kDirectBuffers; })) {
      platform::DebugPrintf("WARNING: mdp_get_ibuf fail!\r\n");
      return 0;
    }
    const uint32_t bpp = BytesPerPixel(image.type);
    DmaJob job{};
    // Address of the first cropped pixel. With 2 bytes per pixel, line_length 240, crop_left 10
    // and crop_top 20 the offset is 2 * (10 + 20 * 240) = 9620 bytes.
    job.addr = image.plane0 + bpp * (image.crop_left + image.crop_top * image.line_length);
    job.stride = image.line_length * bpp;
    job.width = g.width;
    job.height = g.height;
    job.x = image.x;
    job.y = image.y;
    job.bpp = bpp;
    job.dest_type = d.type;
    job.ppp_buffer = -1;
    job.owner = current_buffer_;
    // Set only after a direct slot was obtained, so a timeout above leaves the buffer unmarked.
    // From here ServeInterrupt or ResetLocked finishes the owner, and the request's memory must
    // stay intact until then.
    if (job.owner != nullptr) job.owner->deferred = true;
    {
      rex::IntLock lock;
      ++ppp_direct_in_use_;
    }
    ++direct_updates_;
    QueueDma(job);
    return 1;
  }

  const int index = TakeOutBuffer();
  if (index < 0) {
    platform::DebugPrintf("WARNING: mdp_get_ibuf fail!\r\n");
    return 0;
  }
  OutBuffer& out = ppp_buffers_[index];
  if (!Compose(image, g, out)) {
    platform::DebugPrintf("WARNING: mdp_disp_update_proc_sub fail!\r\n");
    rex::IntLock lock;
    out.busy = false;
    return 0;
  }
  const Rect& r = *clipped;
  DmaJob job{};
  // The output buffer is laid out in screen coordinates, so the transfer starts at the clipped
  // rectangle's own position in it. Only that rectangle is sent, and old contents elsewhere in the
  // buffer do not matter.
  job.addr = out.phys + (static_cast<uint32_t>(r.top) * out.line_length + static_cast<uint32_t>(r.left)) * out.bpp;
  job.stride = out.line_length * out.bpp;
  job.width = static_cast<uint32_t>(r.Width());
  job.height = static_cast<uint32_t>(r.Height());
  job.x = static_cast<uint32_t>(r.left);
  job.y = static_cast<uint32_t>(r.top);
  job.bpp = out.bpp;
  job.dest_type = d.type;
  job.ppp_buffer = index;
  QueueDma(job);
  return 1;
}

// Waits until one of the output buffers is free and claims it, or returns -1 after a timeout. The
// search and the claim take the lock separately. That works with a single caller at a time, since
// the interrupt service and the reset only ever clear busy.
int Mdp::TakeOutBuffer() {
  int found = -1;
  auto free_one = [&] {
    rex::IntLock lock;
    for (size_t i = 0; i < ppp_buffers_.size(); ++i) {
      if (!ppp_buffers_[i].busy) {
        found = static_cast<int>(i);
        return true;
      }
    }
    return false;
  };
  if (!WaitFor(kSigReply, free_one)) return -1;
  rex::IntLock lock;
  ppp_buffers_[found].busy = true;
  return found;
}

// Plans first and draws second. Going from layer 0 downwards, cut records which part of each image
// is visible and shrinks the area still open; the recorded pieces are then drawn in reverse. The
// request comes before the registered images of its own layer, and only objects whose enable is
// exactly 1 take part.
bool Mdp::Compose(const MdpImage& image, const Geometry& g, OutBuffer& out) {
  const Destination& d = dests_[image.dest];
  // width_1 and height_1 are the last valid coordinates, not sizes, because Rect edges are
  // inclusive. The buffer's dimensions therefore need the - 1 before they are compared.
  const Rect screen{0, std::min<int32_t>(d.width_1, out.line_length - 1), 0,
                    std::min<int32_t>(d.height_1, out.height - 1)};
  const auto target = Intersect(g.screen, screen);
  if (!target) return false;

  // Regions still to fill, cut top-down: an opaque piece hides what lies below it, a blended
  // one lets the layers below be drawn under it.
  std::array<Rect, kMaxPieces> regions, next;
  uint32_t region_count = 1, next_count = 0;
  regions[0] = *target;
  std::array<Draw, kMaxDraws> draws;
  uint32_t draw_count = 0;

  // Applies one image to every open region and builds the new region list in next, which replaces
  // regions only on success. An opaque 16x16 cursor in the middle of a full-screen region leaves
  // four parts, above, below, left and right, for the layers beneath. A blended image records its
  // piece but keeps the region whole.
  auto cut = [&](const MdpImage& source, const Geometry& geometry) -> bool {
    next_count = 0;
    const size_t first = draw_count;
    for (uint32_t i = 0; i < region_count; ++i) {
      const auto overlap = Intersect(regions[i], geometry.screen);
      if (!overlap) {
        if (next_count == kMaxPieces) return false;
        next[next_count++] = regions[i];
        continue;
      }
      if (draw_count == kMaxDraws) return false;
      draws[draw_count++] = {&source, &geometry, *overlap};
      if (Blends(source.flags)) {
        if (next_count == kMaxPieces) return false;
        next[next_count++] = regions[i];
        continue;
      }
      Rect parts[4];
      const size_t n = Subtract(regions[i], *overlap, parts);
      if (next_count + n > kMaxPieces) return false;
      for (size_t k = 0; k < n; ++k) next[next_count++] = parts[k];
    }
    // Sorts only the pieces this image just added, so the order between images is untouched. As
    // drawing runs backwards, one image's pieces are drawn from the lowest on the screen to the
    // highest.
    std::sort(draws.begin() + first, draws.begin() + draw_count,
              [](const Draw& a, const Draw& b) { return a.piece.top < b.piece.top; });
    regions = next;
    region_count = next_count;
    return true;
  };

  // Every layer above the request takes part: the images over an opaque request (the cursor over
  // the full-screen refresh) hide it where they lie.
  for (uint32_t l = 0; l < kLayers && region_count > 0; ++l) {
    if (l == image.layer && !cut(image, g)) return false;
    for (const ImageObject* o = lists_[image.dest][l]; o != nullptr && region_count > 0; o = o->next) {
      if (o->enable == 1 && !cut(o->adjusted, o->geometry)) return false;
    }
  }
  // Bottom layer first, so that blended pieces land on what lies under them.
  for (uint32_t i = draw_count; i-- > 0;) {
    if (!DrawPiece(*draws[i].image, *draws[i].geometry, draws[i].piece, out)) return false;
  }
  return true;
}

// Blended, upside-down pieces in a buffer wider than 320 pixels are drawn as strips of at most 16
// lines, from the bottom up. Everything else goes in one pass.
bool Mdp::DrawPiece(const MdpImage& image, const Geometry& g, const Rect& piece, OutBuffer& out) {
  const bool strips = Blends(image.flags) && (image.flags & kFlagMirrorUd) && out.line_length > 320;
  if (!strips) return PppPass(image, g, piece, out);
  const bool scaled = (image.flags & kScaleFlags) != 0;
  int32_t bottom = piece.bottom;
  while (bottom >= piece.top) {
    const int32_t left = bottom - piece.top + 1;
    int32_t lines = std::min(left, 16);
    // Avoids a thin last strip when scaling: with 17 to 31 lines left, the rest is halved. 35
    // scaled lines become strips of 16, 9 and 10, while 35 unscaled lines become 16, 16 and 3.
    if (scaled && left > 16 && left - 16 < 16) lines = left / 2;
    const Rect strip{piece.left, piece.right, bottom - lines + 1, bottom};
    if (!PppPass(image, g, strip, out)) return false;
    bottom -= lines;
  }
  return true;
}

// Draws one screen rectangle of an image. It maps the rectangle back through rotation and
// mirroring, finds the source pixels and start phase each axis needs, programs the registers, and
// blocks until ServeInterrupt reports the end of the pass. False means the wait timed out and the
// engine has already been reset.
bool Mdp::PppPass(const MdpImage& image, const Geometry& g, const Rect& piece, OutBuffer& out) {
  const bool rotate = (image.flags & kFlagRotate90) != 0;
  const bool lr = (image.flags & kFlagMirrorLr) != 0, ud = (image.flags & kFlagMirrorUd) != 0;
  const int64_t dw = g.scaled_w, dh = g.scaled_h;
  // Output rectangle relative to the image, mapped back to scaled source coordinates.
  auto to_source = [&](int64_t ox, int64_t oy, int64_t& u, int64_t& v) {
    int64_t mx = ox, my = oy;
    // Undoes a quarter turn. For a scaled image of 4x3, which shows as 3 wide and 4 high, output
    // (0,0) comes from (0,2) and output (2,3) from (3,0).
    if (rotate) {
      mx = oy;
      my = dh - 1 - ox;
    }
    u = lr ? dw - 1 - mx : mx;
    v = ud ? dh - 1 - my : my;
  };
  int64_t ua, va, ub, vb;
  to_source(piece.left - g.screen.left, piece.top - g.screen.top, ua, va);
  to_source(piece.right - g.screen.left, piece.bottom - g.screen.top, ub, vb);
  // Rotation and mirroring can swap the order of the corners, so the ends are sorted before use as
  // ranges.
  const int64_t u0 = std::min(ua, ub), u1 = std::max(ua, ub), v0 = std::min(va, vb), v1 = std::max(va, vb);

  const int64_t sw = image.crop_right - image.crop_left + 1, sh = image.crop_bottom - image.crop_top + 1;
  const bool yuv = !IsRgb(image.type);
  const bool half_rows = image.type == kTypeYcbcr420 || image.type == kTypeYcrcb420;
  struct Axis {
    uint32_t step;
    int64_t phase;
    int64_t origin;  // crop-relative first source pixel (may be -1 when rounded to even)
    int64_t count;
  };
  // Steps and phases are 16.16 fixed point, and phase0 aligns pixel centres. Enlarging 100 to 200
  // gives step 0x8000 and phase0 -0x4000. A piece starting at output 100 lies at 49.75, so it
  // reads from pixel 49 with phase 0xC000. Deriving the phase from the whole image, not from the
  // piece, keeps neighbouring pieces continuous.
  auto axis = [](int64_t src, int64_t dst, int64_t a, int64_t b, int64_t crop_start, bool even) {
    Axis x{};
    x.step = src == dst ? 0x10000 : static_cast<uint32_t>((src << 16) / dst);
    const int64_t phase0 = src == dst ? 0 : int64_t{x.step} / 2 - 0x8000;
    const int64_t p0 = phase0 + a * x.step, p1 = phase0 + b * x.step;
    int64_t first = std::max<int64_t>(0, p0 >> 16);
    // One pixel beyond the last position is included for interpolation, limited to the end of the
    // crop.
    int64_t last = std::min<int64_t>(src - 1, (std::max<int64_t>(0, p1) >> 16) + 1);
    // Chroma samples are shared by pixel pairs, so the absolute start must be even. With
    // crop_start 5 and first 0 the origin becomes -1, that is absolute pixel 4, and the count and
    // phase below grow to match.
    if (even) first = ((crop_start + first) & ~int64_t{1}) - crop_start;
    x.origin = first;
    x.count = last - first + 1;
    x.phase = p0 - (first << 16);
    return x;
  };
  const Axis ax = axis(sw, dw, u0, u1, image.crop_left, yuv);
  const Axis ay = axis(sh, dh, v0, v1, image.crop_top, yuv && half_rows);

  const uint32_t bpp = BytesPerPixel(image.type);
  const uint32_t abs_x = static_cast<uint32_t>(image.crop_left + ax.origin);
  const uint32_t abs_y = static_cast<uint32_t>(image.crop_top + ay.origin);
  const uint32_t stride0 = image.line_length * bpp;
  // Bytes in a chroma row: two for each pair of pixels, with an odd line length rounded up, so 241
  // gives 242.
  const uint32_t stride1 = (image.line_length + 1) / 2 * 2;
  uint32_t op = (lr ? regs::kOpMirrorLr : 0) | (ud ? regs::kOpMirrorUd : 0) | (rotate ? regs::kOpRotate90 : 0);
  if (image.flags & kFlagAlpha) op |= regs::kOpAlpha;
  if (image.flags & kFlagKey) op |= regs::kOpKey;

  // Coefficients are loaded only when enlarging, since ChooseScaleSet requires dest > source.
  if (dw > sw) LoadScaleSet(0, static_cast<uint32_t>(sw), static_cast<uint32_t>(dw));
  if (dh > sh) LoadScaleSet(1, static_cast<uint32_t>(sh), static_cast<uint32_t>(dh));
  W(regs::kPppSrc0, image.plane0 + abs_y * stride0 + abs_x * bpp);
  W(regs::kPppSrc1, yuv && image.type != kTypeYcbcr422
                        ? image.plane1 + (half_rows ? abs_y / 2 : abs_y) * stride1 + abs_x / 2 * 2
                        : 0);
  W(regs::kPppSrcType, image.type);
  W(regs::kPppSrcStride, stride0);
  W(regs::kPppSrcStride1, stride1);
  W(regs::kPppSrcSize, static_cast<uint32_t>(ax.count) | static_cast<uint32_t>(ay.count) << 16);
  // This size is in source orientation, before rotation, so for a rotated piece the width here is
  // its height on the screen.
  W(regs::kPppScaled, static_cast<uint32_t>(u1 - u0 + 1) | static_cast<uint32_t>(v1 - v0 + 1) << 16);
  W(regs::kPppOutAddr, out.phys + (static_cast<uint32_t>(piece.top) * out.line_length +
                                   static_cast<uint32_t>(piece.left)) * out.bpp);
  W(regs::kPppOutType, out.type);
  W(regs::kPppOutStride, out.line_length * out.bpp);
  W(regs::kPppOp, op);
  W(regs::kPppAlpha, image.alpha & 0xFF);
  W(regs::kPppKey, g.key_rgb);
  W(regs::kPppStepX, ax.step);
  W(regs::kPppStepY, ay.step);
  W(regs::kPppPhaseX, static_cast<uint32_t>(ax.phase));
  W(regs::kPppPhaseY, static_cast<uint32_t>(ay.phase));
  W(regs::kPppEdge, (ax.step == 0x10000 ? 0 : 0x11) | (ay.step == 0x10000 ? 0 : 0x1100));
  Vote(2, true);
  {
    rex::IntLock lock;
    // Must be set before the start register is written: ServeInterrupt ignores a PPP completion
    // while ppp_busy_ is false, and the wait below would then end in a timeout. The matching down
    // vote for counter 2 is also given there.
    ppp_busy_ = true;
  }
  W(regs::kPppStart, 1);
  return WaitFor(kSigReply, [&] { return !ppp_busy_; });
}

// Starts the transfer at once when DMA2 is idle, otherwise queues it for ServeInterrupt to start.
// The TCXO vote covers a whole busy period: it is taken here on leaving idle and returned once
// when the queue runs empty or the engine is reset.
void Mdp::QueueDma(const DmaJob& job) {
  rex::IntLock lock;
  if (!dma_busy_) {
    dma_busy_ = true;
    bsp::TcxoVote(kTcxoMdpDma, TRUE);
    dma_current_ = job;
    StartDma(job, false);
    return;
  }
  if (dma_queued_ < dma_queue_.size()) dma_queue_[dma_queued_++] = job;
}

void Mdp::StartDma(const DmaJob& job, bool last_line_only) {
  const bool mddi = job.dest_type >= kDestMddiMain && job.dest_type <= kDestExternal;
  // When the height equals SplitHeight for the width, an MDDI main or secondary update goes out in
  // two transfers. A height of 100 sends 99 lines first; the second call sends one line from addr
  // + 99 * stride at y + 99.
  const bool split = !last_line_only && job.height > 1 &&
                     (job.dest_type == kDestMddiMain || job.dest_type == kDestMddiSecondary) &&
                     job.height == SplitHeight(job.width);
  uint32_t addr = job.addr, height = job.height, y = job.y;
  if (split) {
    height -= 1;
  } else if (last_line_only) {
    addr += (job.height - 1) * job.stride;
    height = 1;
    y += job.height - 1;
  }
  // Tells ServeInterrupt whether the coming completion is only the first half. It is false for the
  // second transfer, so that one ends the job.
  dma_split_pending_ = split;
  Vote(3, true);
  W(regs::kDma2Config, DmaConfig(job.bpp, job.dest_type));
  W(regs::kDma2Addr, addr);
  W(regs::kDma2Stride, job.stride);
  W(regs::kDma2Size, job.width | height << 16);
  if (mddi) {
    const uint32_t client = job.dest_type == kDestMddiMain ? 0 : job.dest_type == kDestMddiSecondary ? 1 : 2;
    const uint32_t attrs = job.dest_type == kDestMddiSecondary ? 0xC0 : 0xC3;
    W(regs::kDma2MddiClient, client);
    W(regs::kDma2MddiWindow, job.x | y << 16);
    W(regs::kDma2MddiParam, 0x5666u << 16 | attrs);
  } else if (hooks_.lcd_window) {
    hooks_.lcd_window(job.dest_type, job.x, y, job.width, height);
  }
  ++dma2_transfers_;
  W(regs::kDma2Start, 1);
}

void Mdp::InterruptMain() {
  platform::DebugPrintf("display_MDP_IST...\r\n");
  for (;;) {
    const rex_sigs_type sigs = rex_wait(0x1 | kSigStop);
    if (sigs & kSigStop) return;
    // Cleared before serving, so an interrupt signalled during the service wakes the task again.
    rex_clr_sigs(&ist_tcb_, 0x1);
    ServeInterrupt();
  }
}

// Handles finished transfers and passes under the interrupt lock, which must nest because Vote and
// StartDma take it again. The waiter is signalled after the lock is released.
void Mdp::ServeInterrupt() {
  rex_tcb_type* wake = nullptr;
  {
    rex::IntLock lock;
    in_isr_ = true;
    uint32_t status = R(regs::kIntrStatus) & intr_mask_;
    while (status != 0) {
      // Acknowledged before handling, so an event that arrives meanwhile sets its bit again and is
      // picked up by the re-read at the end of the loop.
      W(regs::kIntrClear, status);
      if ((status & hwdisplay::kIrqDma2Done) && dma_busy_) {
        Vote(3, false);
        // After the first half of a split, the buffer or direct slot and the owner stay held,
        // because the last line still has to be read from the same memory.
        if (dma_split_pending_) {
          StartDma(dma_current_, true);
        } else {
          if (dma_current_.ppp_buffer >= 0) {
            ppp_buffers_[dma_current_.ppp_buffer].busy = false;
          } else if (ppp_direct_in_use_ > 0) {
            --ppp_direct_in_use_;
          }
          // The owner is cleared as it is finished, so a later reset cannot finish the same buffer
          // twice.
          if (dma_current_.owner != nullptr) FinishLocked(std::exchange(dma_current_.owner, nullptr));
          if (dma_queued_ > 0) {
            dma_current_ = dma_queue_[0];
            std::move(dma_queue_.begin() + 1, dma_queue_.begin() + dma_queued_, dma_queue_.begin());
            --dma_queued_;
            StartDma(dma_current_, false);
          } else {
            dma_busy_ = false;
            bsp::TcxoVote(kTcxoMdpDma, FALSE);
          }
          wake = ppp_waiter_;
        }
      }
      if ((status & hwdisplay::kIrqPppDone) && ppp_busy_) {
        Vote(2, false);
        ppp_busy_ = false;
        // The waiter may be waiting for something else, such as a free buffer. An extra wake-up
        // does no harm, because WaitFor tests its condition again.
        wake = ppp_waiter_;
      }
      status = R(regs::kIntrStatus) & intr_mask_;
    }
    in_isr_ = false;
  }
  if (wake) rex_set_sigs(wake, kSigReply);
}

// Waits until done() holds, for at most hooks_.wait_ms. done() is called with interrupts locked,
// so it must be short and must not block. There is one ppp_waiter_ slot, so only one thread may
// wait at a time. On a timeout the state is dumped and the engine reset before false is returned.
bool Mdp::WaitFor(rex_sigs_type sig, const std::function<bool()>& done) {
  {
    rex::IntLock lock;
    if (done()) return true;
  }
  bool adopted = false;
  // Signals and timers need an executive task, so a foreign thread becomes one for the length of
  // the wait.
  if (!rex_is_rex_thread()) {
    enter_rex_task_mode(rex_adopted_tcb(), nullptr, 4096, 251, nullptr, 0);
    adopted = true;
  }
  rex_tcb_type* self = rex_self();
  bool ok = false;
  {
    rex_timer_type timer;
    rex_def_timer(&timer, self, sig);
    {
      rex::IntLock lock;
      ppp_waiter_ = self;
    }
    rex_set_timer(&timer, hooks_.wait_ms);
    for (;;) {
      // The order matters: clear the signal, test the condition, then sleep. A completion that
      // arrives after the test leaves the signal set, and rex_wait returns at once. The timer uses
      // the same signal, so only rex_timer_armed tells a timeout from a wake-up.
      rex_clr_sigs(self, sig);
      {
        rex::IntLock lock;
        if (done()) {
          ok = true;
          break;
        }
      }
      if (!rex_timer_armed(&timer)) break;
      rex_wait(sig);
    }
    rex_clr_timer(&timer);
    rex::IntLock lock;
    ppp_waiter_ = nullptr;
  }
  if (adopted) leave_rex_task_mode();
  if (!ok) {
    Dump(sig);
    ResetLocked();
  }
  return ok;
}

// Must run before ResetLocked, which clears the state printed here. Several labels say pointer or
// head, but the values are flags or counts: mdp_isr_ppp_ibuf_ptr is 1 while a pass runs, and
// mdp_waiting_to_get_ibuf_head is the number of queued transfers. The dma3 fields are constant
// zeros.
void Mdp::Dump(rex_sigs_type sig) {
  rex::IntLock lock;
  auto phys = [](const OutBuffer& b) { return b.phys; };
  platform::DebugPrintf("WARNING: mdp_rex_wait(0x%x) fail!\r\n", sig);
  platform::DebugPrintf("mdp_isr_ppp_ibuf_ptr=0x%x mdp_current_clk_on=0x%x\r\n",
                        ppp_busy_ ? 1u : 0u, votes_.clock_on ? 1u : 0u);
  platform::DebugPrintf("mdp_dma2_busy=0x%x mdp_dma3_busy=0x%x\r\n", dma_busy_ ? 1u : 0u, 0u);
  platform::DebugPrintf("mdp_dma2_bufp=0x%x mdp_dma3_bufp=0x%x\r\n", dma_busy_ ? dma_current_.addr : 0u, 0u);
  platform::DebugPrintf("mdp_waiting_to_get_ibuf_head=0x%x mdp_in_processing=0x%x\r\n", dma_queued_,
                        engine_busy_ ? 1u : 0u);
  platform::DebugPrintf("mdp_intr_mask=0x%x mdp_is_in_isr=0x%x\r\n", intr_mask_, in_isr_ ? 1u : 0u);
  DumpCallStack();
  // List 0 shows the free output buffers and list 1 the transfers waiting for DMA2.
  platform::DebugPrintf("DumpIBufLink(0x%x)...\r\n", 0u);
  for (uint32_t i = 0; i < ppp_buffers_.size(); ++i) {
    if (!ppp_buffers_[i].busy) platform::DebugPrintf("[%d %x]\r\n", static_cast<int>(i), phys(ppp_buffers_[i]));
  }
  platform::DebugPrintf("DumpIBufLink(0x%x)...\r\n", 1u);
  for (uint32_t i = 0; i < dma_queued_; ++i) {
    platform::DebugPrintf("[%d %x]\r\n", static_cast<int>(i), dma_queue_[i].addr);
  }
  for (uint32_t i = 0; i < kDirectBuffers; ++i) {
    platform::DebugPrintf("mdp_direct_dma_ibuf[%d]=0x%x head=0x%x next=0x%x\r\n", static_cast<int>(i),
                          i < ppp_direct_in_use_ ? 1u : 0u, 0u, 0u);
  }
  for (uint32_t i = 0; i < ppp_buffers_.size(); ++i) {
    platform::DebugPrintf("mdp_iBuf[%d]=0x%x head=0x%x next=0x%x\r\n", static_cast<int>(i),
                          phys(ppp_buffers_[i]), ppp_buffers_[i].busy ? 1u : 0u, 0u);
  }
}

void Mdp::Reset() {
  rex::CritSect lock(&mdp_lock_);
  ResetLocked();
}

// Brings registers, tables and bookkeeping back to their starting state. The caller holds
// mdp_lock_.
void Mdp::ResetLocked() {
  platform::DebugPrintf("+zyl_mdp_reset...\r\n");
  {
    rex::IntLock lock;
    // Drops the votes of work that will never complete. Vote 1 is taken right afterwards so that
    // the clock runs for the register writes below.
    votes_.count = {};
  }
  Vote(1, true);
  BaseRegisters();
  ClearWorkRegisters();
  for (uint32_t i = 0; i < kScaleEntries; ++i) {
    W(regs::kScaleLatch, DefaultScaleBank()[i].latch);
    W(regs::kScaleBankDefault + 4 * i, DefaultScaleBank()[i].slot);
  }
  // The default bank is loaded now, so neither direction holds one of the sets 0 to 3.
  scale_set_[0] = scale_set_[1] = kNoScaleSet;
  {
    rex::IntLock lock;
    // Returns the single vote QueueDma took for this busy period, however many transfers were
    // queued.
    if (dma_busy_) bsp::TcxoVote(kTcxoMdpDma, FALSE);
    // The updates whose transfers the reset drops are finished all the same.
    if (dma_busy_ && dma_current_.owner != nullptr) FinishLocked(std::exchange(dma_current_.owner, nullptr));
    for (uint32_t i = 0; i < dma_queued_; ++i) {
      if (dma_queue_[i].owner != nullptr) FinishLocked(std::exchange(dma_queue_[i].owner, nullptr));
    }
    dma_busy_ = false;
    dma_queued_ = 0;
    dma_split_pending_ = false;
    ppp_busy_ = false;
    ppp_direct_in_use_ = 0;
    for (auto& b : ppp_buffers_) {
      b.busy = false;
      b.line_length = hooks_.lcd_width;
      b.height = hooks_.lcd_height;
      b.bpp = 3;
      b.type = kTypeRgb888;
      // Fills the buffer with white; at 240x320 that is 230400 bytes.
      if (b.virt) std::memset(b.virt, 0xFF, size_t{b.line_length} * b.height * 3);
    }
  }
  LoadMatrix(kBt601.set, kBt601.rgb_to_yuv, kBt601.limits);
  Vote(1, false);
  platform::DebugPrintf("-zyl_mdp_reset...\r\n");
}

}  // namespace mdp
