// Delta-ordered timer lists of the IMS client framework.
//
// A list keeps its running timers ordered by expiry; each entry holds its delay relative to the
// entry before it, counted in ticks (1 ms) from the list's epoch. The current time is the
// calendar time to the millisecond (ims/runtime/clock.h), so a timer is due at its millisecond and
// fires at the first check after it: the SIP transactions' schedule (0.5 s, 1 s, 2 s ...) needs
// the milliseconds. Up to 10 lists; a list's handle is its slot + 1.
//
// Threading: the tables take one lock, but callbacks run without it on the thread that calls
// ovx_port_check_timer_expiry (the engine thread), so a callback may start and stop timers.
#pragma once

#include "ims/runtime/types.h"

inline constexpr ovx_u16 OVX_MAX_TIMER_LISTS = 10;

// Error codes of the timer library.
inline constexpr ovx_u16 OVX_TIMER_ERR_NOT_RUNNING = 92;
inline constexpr ovx_u16 OVX_TIMER_ERR_SLOT_NOT_IN_USE = 94;
inline constexpr ovx_u16 OVX_TIMER_ERR_NO_RESOURCE = 95;
inline constexpr ovx_u16 OVX_TIMER_ERR_TIMERS_RUNNING = 98;

using ovx_timer_list_handle_t = ovx_u16;
using ovx_timer_handle_t = ovx_u16;
using ovx_timer_cbk_t = void (*)(void* user_data);

// Time arithmetic on {seconds, nanoseconds below 1e9}.
struct ovx_time_st {
  ovx_u32 seconds = 0;
  ovx_u32 nanoseconds = 0;
};
// -1, 0 or 1: seconds first, then nanoseconds.
int ovx_port_time_compare(const ovx_time_st& a, const ovx_time_st& b);
// a - b with a borrow of 1e9 (a must not be before b).
ovx_time_st ovx_port_time_diff(const ovx_time_st& a, const ovx_time_st& b);
ovx_time_st ovx_port_time_add(const ovx_time_st& a, const ovx_time_st& b);
// The timers' current time: calendar seconds, and the milliseconds of the second as nanoseconds.
ovx_time_st ovx_port_timer_now();

// Once per process; calling it again drops every list.
void ovx_port_init_timer_tables();
[[nodiscard]] ovx_return_t ovx_port_create_timer_list(ovx_u32 argument, ovx_u32 num_timers,
                                                      ovx_timer_list_handle_t* handle,
                                                      ovx_u16* ecode);
[[nodiscard]] ovx_return_t ovx_port_delete_timer_list(ovx_timer_list_handle_t handle,
                                                      ovx_u16* ecode);
[[nodiscard]] ovx_return_t ovx_port_timer_start(ovx_timer_list_handle_t list, ovx_u32 duration_ms,
                                                ovx_timer_cbk_t callback, void* user_data,
                                                bool periodic, ovx_timer_handle_t* timer,
                                                ovx_u16* ecode);
[[nodiscard]] ovx_return_t ovx_port_timer_stop(ovx_timer_list_handle_t list,
                                               ovx_timer_handle_t timer, void** user_data,
                                               ovx_u16* ecode);
// Expires the due timers of one list, or of every list with a running timer for list 0.
void ovx_port_check_timer_expiry(ovx_timer_list_handle_t list);
// Number of running timers of a list (0 for an unknown list).
ovx_u32 ovx_port_timer_count(ovx_timer_list_handle_t list);
