// HTTP/1.1 text handling of the porting layer: building a request, deciding whether received
// bytes form one complete response, reading the status code, header values and the body.
//
// All functions work on zero-terminated text and never read past its terminating zero. Returned
// buffers come from the client pools (ovx_port_memget, type 0) and belong to the caller, who frees
// them with ovx_port_memfree. A plain body is returned as a pointer into the message.
#pragma once

#include <cstddef>

#include "ims/runtime/port_context.h"
#include "ims/runtime/types.h"

inline constexpr ovx_u16 OVX_HTTP_ERR_STATUS_LINE = 122;

// Body types of a response.
inline constexpr int OVX_HTTP_BODY_NONE = 0;
inline constexpr int OVX_HTTP_BODY_CHUNKED = 1;
inline constexpr int OVX_HTTP_BODY_CONTENT_LENGTH = 2;
inline constexpr int OVX_HTTP_BODY_UNDELIMITED = 3;
inline constexpr int OVX_HTTP_BODY_NOT_HTTP11 = 4;

// At most this many values of one header are collected.
inline constexpr int OVX_HTTP_MAX_HDR_VALUES = 5;

// The request text "METHOD URI HTTP/1.1\r\n", the header lines, the authentication lines, a
// Content-Length line when body_length is not 0, an empty line and the body.
[[nodiscard]] ovx_return_t ovx_port_form_http_request(ovx_port_context_st* ctx, const char* method,
                                                      const char* request_uri,
                                                      const char* www_authenticate,
                                                      const char* authorization,
                                                      const ovx_header_list_st* headers,
                                                      ovx_u32 body_length, const char* body,
                                                      char** out_text, ovx_u16* ecode);
// 1 with the three-digit code of a status line that starts "HTTP/1.1"; else 0 (ecode 122 for a
// status line without a code).
[[nodiscard]] ovx_return_t ovx_port_get_http_status_code(ovx_port_context_st* ctx, int* code,
                                                         const char* message, ovx_u16* ecode);
// All values of the header (case-insensitive name), in message order, joined by ",".
[[nodiscard]] ovx_return_t ovx_port_get_http_hdr_value(ovx_port_context_st* ctx,
                                                       const char* message, const char* name,
                                                       char** out_value, ovx_u16* ecode);
int ovx_port_get_http_body_type(ovx_port_context_st* ctx, const char* message, ovx_u16* ecode);
// 1 when the text is one complete HTTP/1.1 response.
[[nodiscard]] ovx_return_t ovx_port_check_http_msg(ovx_port_context_st* ctx, const char* text,
                                                   ovx_u16* ecode);
// Value of a chunk-size line: its leading hexadecimal digits (an extension after ";" or blanks
// is ignored); −1 for a line that does not start with a valid size; 0 for a null line.
long ovx_port_parse_chunk_size(const char* line);
// The body of a chunked response as one new zero-terminated buffer; null when the chunks are
// malformed or run past the end of the text.
char* ovx_port_dechunk(ovx_port_context_st* ctx, const char* message, ovx_u16* ecode);
// The body and its length. A Content-Length body is terminated in place inside `message`; a
// chunked body is a new buffer that the caller frees (*out_owned is set to 1 then).
[[nodiscard]] ovx_return_t ovx_port_get_http_body(ovx_port_context_st* ctx, char* message,
                                                  ovx_u32* out_length, char** out_body,
                                                  int* out_owned, ovx_u16* ecode);
