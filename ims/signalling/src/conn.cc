// The ten TCP connection nodes, their state machine, the purge timer, the held requests and the
// toolkit's network and timer callbacks.
#include <cstdio>
#include <cstring>
#include <string>

#include "ims/runtime/cmn.h"
#include "ims/runtime/log.h"
#include "ims/runtime/port_string.h"
#include "ims/signalling/src/shared_values.h"
#include "ims/signalling/ssa.h"
#include "ims/signalling/src/out_responses.h"
#include "ims/sip/clone.h"
#include "ims/sip/codec.h"
#include "ims/sip/fields.h"
#include "ims/sip/message.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/hooks.h"
#include "ims/sip_toolkit/receive.h"
#include "ims/sip_toolkit/send.h"

namespace {

// Gives null when pdb->conn lies outside the table. The handlers below mostly use the result
// unchecked, because ovx_ssa_run_conn_fsm has already turned a null node away before it calls
// them.
ovx_ssa_conn_node_st* node_of(ovx_ssa_pdb_st* pdb) {
  return pdb->conn < OVX_SSA_NUM_CONN ? &pdb->glb_data->nodes[pdb->conn] : nullptr;
}

// Table filler for an event that is accepted and changes nothing. fsm_fail is its counterpart for
// an event the state refuses, and it too leaves the node as it was.
ovx_return_t fsm_ok(ovx_ssa_pdb_st*) { return OVX_SUCCESS; }
ovx_return_t fsm_fail(ovx_ssa_pdb_st*) { return OVX_FAILURE; }

// Marks the descriptor closed in every transaction record of a call object.
void invalidate_socket(sip::Uak_st_callObject* co, ovx_u16 fd) {
  if (co == nullptr) return;
  auto clear = [fd](sip::Uak_st_txnRecordBase* t) {
    // Matches on the descriptor, so a record that has since been bound to another socket keeps it.
    // The cast is needed because records hold a signed 32-bit value and nodes an unsigned 16-bit
    // one.
    if (t != nullptr && t->socketFd == static_cast<std::int32_t>(fd)) {
      // With kind 0 the record no longer counts as a stream, and uak_cbk_uaCloseSocket ignores any
      // kind but 2.
      t->socketFd = -1;
      t->socketKind = 0;
    }
  };
  clear(co->uacTransaction.get());
  clear(co->uasTransaction.get());
  for (auto& o : co->overlapTransInfo) clear(o.get());
}

// Closes the node's connection: the environment closes the socket, the context forgets the node
// and the node is freed.
void close_connection(ovx_ssa_pdb_st* pdb) {
  ovx_ssa_conn_node_st* n = node_of(pdb);
  if (n == nullptr) return;
  // The descriptor has to be used here and in the records below before the node is freed, since
  // freeing resets the whole node.
  if (n->fd != OVX_SSA_NO_FD) ovx_ssa_env().close_conn(pdb->glb, n->fd);
  if (n->ctx != nullptr) {
    invalidate_socket(n->ctx->call_object, n->fd);
    // Freeing the node clears this field just for contexts in the map, so the node's own context
    // is cleared by hand.
    n->ctx->conn = OVX_SSA_NO_CONN;
  }
  ovx_ssa_free_conn_node(pdb->glb_data, pdb->conn);
  pdb->conn = OVX_SSA_NO_CONN;
}

// Transport 2 is the stream; the datagram path in uak_cbk_uaSendMsgOnNetwork passes 1 to the same
// function.
ovx_return_t send_on_node(ovx_ssa_pdb_st* pdb, ovx_ssa_conn_node_st* n, const std::string& text) {
  return ovx_ssa_dispatch_pdu_to_es(pdb->glb, n->ctx, n->host, n->port, n->fd, 2, text.data(), text.size());
}

// Opens the connection of a node whose host, port, descriptor and context the caller has filled
// in. It ends in one of three ways: connected at once, connecting with the result to come as a
// later event, or failed with the node freed. After a failure the caller must not go on using the
// node's contents.
ovx_return_t fsm_connect(ovx_ssa_pdb_st* pdb) {
  ovx_ssa_conn_node_st* n = node_of(pdb);
  // A node opened through uak_cbk_uaConnectSocket has no context yet, so the choice of TLS then
  // comes from the processing context's flags.
  const bool tls = n->ctx != nullptr ? n->ctx->transport == 3 : (pdb->flags & OVX_SSA_PDB_TLS) != 0;
  if (tls && !pdb->cfg->tls_configured) {
    // TLS is refused rather than sent in the clear over a plain connection.
    trace("\n[SSA]:TLS connection refused: TLS is not configured");
    ovx_ssa_free_conn_node(pdb->glb_data, pdb->conn);
    return OVX_FAILURE;
  }
  // The descriptor goes in as well as out: uak_cbk_uaConnectSocket has stored the toolkit's own
  // socket in the node, while AttemptOutOfDlgConnect starts from OVX_SSA_NO_FD and takes what the
  // environment returns.
  ovx_u16 fd = n->fd;
  ovx_u16 ecode = 0;
  const ovx_return_t r = ovx_ssa_env().open_conn(pdb->glb, tls ? 10 : 2, n->host, n->port, &fd, &ecode);
  n->fd = fd;
  if (r == OVX_SUCCESS) {
    trace("\n[SSA]:ConnectSuccess, Moving to state connected");
    n->state = OVX_CONN_CONNECTED;
    return OVX_SUCCESS;
  }
  // Code 221 is the one error that means the attempt is still running. The handler reports
  // success, so callers have to look at the node's state to tell connecting from connected.
  if (ecode == 221) {
    trace("\n[SSA]:Moving to state Await connect resp");
    n->state = OVX_CONN_CONNECTING;
    return OVX_SUCCESS;
  }
  trace("\n[SSA]:Failure in ES open conn,                         resetting the conn db node");
  // A socket the environment made for the failed attempt is closed, not left open.
  if (fd != OVX_SSA_NO_FD && fd != 0) ovx_ssa_env().close_conn(pdb->glb, fd);
  ovx_ssa_free_conn_node(pdb->glb_data, pdb->conn);
  return OVX_FAILURE;
}

// Keeps a message that the toolkit sends while the connection is still being set up. There are two
// slots, so a third message before the connection is up fails, and uak_cbk_uaSendMsgOnNetwork then
// returns 0 to the toolkit.
ovx_return_t fsm_buffer_pdu(ovx_ssa_pdb_st* pdb) {
  ovx_ssa_conn_node_st* n = node_of(pdb);
  if (pdb->pending_pdu == nullptr) return OVX_FAILURE;
  for (int i = 0; i < 2; ++i) {
    if (!n->pending_used[i]) {
      trace("\n[SSA]:FreeLocation found in pdu ptr array");
      // The bytes are copied because pending_pdu points at the text of the send callback's caller,
      // which need not outlive that call.
      n->pending[i].assign(pdb->pending_pdu, pdb->pending_len);
      n->pending_used[i] = true;
      return OVX_SUCCESS;
    }
  }
  trace("\n[SSA]:NoFreeLocation found in pdu ptr array");
  trace("\n[SSA]:FailureInWriteToConn in State 01");
  return OVX_FAILURE;
}

// Decides what the new connection is for, in a fixed order: a held request is sent first, failing
// that the buffered messages, and a node with a context but neither of them is released.
ovx_return_t fsm_connect_success(ovx_ssa_pdb_st* pdb) {
  ovx_ssa_conn_node_st* n = node_of(pdb);
  // The state has to change before anything is sent: uak_cbk_uaSendMsgOnNetwork would buffer a
  // message again if it still saw the node connecting.
  n->state = OVX_CONN_CONNECTED;
  ovx_ssa_ctx_st* ctx = n->ctx;
  // A connection the toolkit opened itself has no context until its first send, so it just stays
  // open.
  if (ctx == nullptr) return OVX_SUCCESS;
  pdb->ctx = ctx;
  if ((ctx->flags & OVX_SSA_CTX_HELD_ANY) != 0) {
    if (SendDialogInitiator(pdb) != OVX_SUCCESS) {
      (void)ovx_ssa_report_conn_failure(pdb);
      ctx->conn = OVX_SSA_NO_CONN;
      ovx_ssa_free_conn_node(pdb->glb_data, pdb->conn);
      return OVX_FAILURE;
    }
    return OVX_SUCCESS;
  }
  if (n->pending_used[0] || n->pending_used[1]) {
    // Slot order is the order in which the messages were buffered, so they leave in that order.
    for (int i = 0; i < 2; ++i) {
      if (!n->pending_used[i]) continue;
      (void)send_on_node(pdb, n, n->pending[i]);
      n->pending[i].clear();
      n->pending_used[i] = false;
    }
    return OVX_SUCCESS;
  }
  ctx->conn = OVX_SSA_NO_CONN;
  ovx_ssa_free_conn_node(pdb->glb_data, pdb->conn);
  return OVX_SUCCESS;
}

// Cleans up after a failed attempt and settles what becomes of the held request: it goes out by
// datagram if the transport mode permits, otherwise its failure is reported. The result is
// OVX_SUCCESS after a datagram send and also when the mode rules that out and a report is made
// instead; it is OVX_FAILURE without a held request or when the datagram send fails.
ovx_return_t fsm_connect_failure(ovx_ssa_pdb_st* pdb) {
  ovx_ssa_conn_node_st* n = node_of(pdb);
  ovx_ssa_ctx_st* ctx = n->ctx;
  // The descriptor of the failed attempt is closed in every case.
  if (n->fd != OVX_SSA_NO_FD) ovx_ssa_env().close_conn(pdb->glb, n->fd);
  // Once cleared, the descriptor can't be used or closed a second time by the steps that follow.
  n->fd = OVX_SSA_NO_FD;
  if (ctx == nullptr) {
    ovx_ssa_free_conn_node(pdb->glb_data, pdb->conn);
    return OVX_FAILURE;
  }
  pdb->ctx = ctx;
  ovx_return_t r = OVX_SUCCESS;
  bool report = false;
  if ((ctx->flags & OVX_SSA_CTX_HELD_ANY) == 0) {
    r = OVX_FAILURE;
  } else {
    // The general setting is the starting value; a line's own mode replaces it just for a held
    // INVITE or REGISTER whose line record can be fetched.
    ovx_u8 mode = pdb->cfg->self_transport_mode;
    ovx_line_data_st* line = nullptr;
    ovx_u16 ecode = 0;
    if ((ctx->flags & (OVX_SSA_CTX_HELD_INVITE | OVX_SSA_CTX_HELD_REGISTER)) != 0 && ctx->line_id != OVX_INVALID_LINE &&
        ovx_dbm_fetch_line_data(pdb->glb, ctx->line_id, &line, &ecode) == OVX_SUCCESS && line != nullptr) {
      mode = line->transport_mode;
    }
    // Mode 2 is the one that permits the fallback: mode 2 gives revert_allowed 1, any other value
    // gives 0 and leads to the report.
    ctx->revert_allowed = mode == 2 ? 1 : 0;
    if (ctx->revert_allowed == 1) {
      // SendDialogInitiator chooses its path by this flag. Left set, it would bind the request to
      // the connection that has just failed.
      ctx->flags &= ~OVX_SSA_CTX_TCP;
      if (SendDialogInitiator(pdb) != OVX_SUCCESS) {
        report = true;
        r = OVX_FAILURE;
      }
    } else {
      report = true;
    }
  }
  // The context kept in ctx is used here because SendDialogInitiator clears n->ctx on the datagram
  // path.
  ctx->conn = OVX_SSA_NO_CONN;
  ovx_ssa_free_conn_node(pdb->glb_data, pdb->conn);
  // Last: the report can end the request's context (module 23 deletes its call object at once).
  if (report) (void)ovx_ssa_report_conn_failure(pdb);
  return r;
}

// A mapped dialog, not being released, whose requests go on the node's connection.
ovx_ssa_ctx_st* dialog_on_node(ovx_ssa_pdb_st* pdb) {
  // The first match in map order is taken when several dialogs share the connection.
  for (ovx_ssa_ctx_st* c : pdb->glb_data->map) {
    if (c != nullptr && c->conn == pdb->conn && (c->flags & (OVX_SSA_CTX_RELEASING | OVX_SSA_CTX_RELEASED)) == 0) {
      return c;
    }
  }
  return nullptr;
}

// Handles the toolkit's request to close a socket, which is not always carried out. A connecting
// node with a live context refuses it, a connected node that still serves a dialog stays open, and
// in the remaining cases the socket is closed and the node freed.
ovx_return_t fsm_close_if_unused(ovx_ssa_pdb_st* pdb) {
  ovx_ssa_conn_node_st* n = node_of(pdb);
  // The pending attempt still has a request waiting on it, so closing now would lose both. Without
  // a context, or with a released one, nobody waits and the close goes ahead.
  if (n->state == OVX_CONN_CONNECTING && n->ctx != nullptr && (n->ctx->flags & OVX_SSA_CTX_RELEASED) == 0) {
    return OVX_FAILURE;
  }
  // The toolkit closes a transaction's socket when the transaction ends; the connection stays
  // for the dialog it serves (a subscription's refreshes), and closes when that dialog goes.
  if (n->state == OVX_CONN_CONNECTED) {
    if (ovx_ssa_ctx_st* dialog = dialog_on_node(pdb); dialog != nullptr) {
      // The node may have pointed at the context of the transaction that just ended; from now on
      // it belongs to the dialog that keeps it open.
      n->ctx = dialog;
      return OVX_SUCCESS;
    }
  }
  if (n->fd != OVX_SSA_NO_FD) ovx_ssa_env().close_conn(pdb->glb, n->fd);
  if (n->ctx != nullptr) n->ctx->conn = OVX_SSA_NO_CONN;
  ovx_ssa_free_conn_node(pdb->glb_data, pdb->conn);
  return OVX_SUCCESS;
}

// Closes without asking whether a dialog still uses the connection. Unlike fsm_close_if_unused it
// also clears the descriptor from the transaction records, through close_connection.
ovx_return_t fsm_close(ovx_ssa_pdb_st* pdb) {
  close_connection(pdb);
  return OVX_SUCCESS;
}

// There is nothing left to do because uak_cbk_uaSendMsgOnNetwork has already sent the bytes on a
// connected node by the time it raises the write event.
ovx_return_t fsm_write_no_action(ovx_ssa_pdb_st*) {
  trace("\n[SSA]:WRITE TO CONN In State 02, NoAction in SM");
  return OVX_SUCCESS;
}

// Also brings an idle node back into use: a write on it returns it to this state, so that the next
// purge marks it idle again instead of closing it.
ovx_return_t fsm_set_incoming(ovx_ssa_pdb_st* pdb) {
  node_of(pdb)->state = OVX_CONN_INCOMING;
  return OVX_SUCCESS;
}

// First half of a two-step purge. A peer's connection is marked idle in one round and closed in
// the next, unless traffic has put it back to incoming in between.
ovx_return_t fsm_set_idle(ovx_ssa_pdb_st* pdb) {
  node_of(pdb)->state = OVX_CONN_IDLE;
  return OVX_SUCCESS;
}

// The context given in pdb->ctx moves from its old node to the current one.
ovx_return_t move_conn(ovx_ssa_pdb_st* pdb, bool copy_pending) {
  // Needs pdb->ctx to name the context and pdb->conn the node it moves to. For example, with the
  // context on node 4 and pdb->conn 7, node 4 is closed and freed, and afterwards ctx->conn is 7
  // and node 7 points at the context. A context without a node, or already on the current one, is
  // refused.
  ovx_ssa_ctx_st* ctx = pdb->ctx;
  if (ctx == nullptr || ctx->conn >= OVX_SSA_NUM_CONN || ctx->conn == pdb->conn) return OVX_FAILURE;
  const ovx_u32 current = pdb->conn;
  ovx_ssa_conn_node_st* old = &pdb->glb_data->nodes[ctx->conn];
  std::string copies[2];
  int count = 0;
  // The messages must be copied out now, since freeing the old node empties its slots.
  if (copy_pending) {
    for (int i = 0; i < 2; ++i) {
      if (old->pending_used[i]) copies[count++] = old->pending[i];
    }
  }
  pdb->conn = ctx->conn;
  old->ctx = nullptr;
  if (old->fd != OVX_SSA_NO_FD) ovx_ssa_env().close_conn(pdb->glb, old->fd);
  ovx_ssa_free_conn_node(pdb->glb_data, pdb->conn);
  // pdb->conn was lent to the old node for the free and has to name the current one again before
  // node_of is called.
  pdb->conn = current;
  ovx_ssa_conn_node_st* n = node_of(pdb);
  for (int i = 0; i < count; ++i) (void)send_on_node(pdb, n, copies[i]);
  // Set after the old node is freed, because ovx_ssa_free_conn_node wipes the conn field of mapped
  // contexts that name that node.
  ctx->conn = current;
  n->ctx = ctx;
  return OVX_SUCCESS;
}

// This variant drops what the old node had buffered; the next one carries it over and sends it on
// the current node.
ovx_return_t fsm_move(ovx_ssa_pdb_st* pdb) { return move_conn(pdb, false); }
ovx_return_t fsm_move_while_connecting(ovx_ssa_pdb_st* pdb) { return move_conn(pdb, true); }

// The message a held transaction carries.
sip::SipMessage* held_message(ovx_ssa_ctx_st* ctx, const char** method) {
  // A held INVITE is found through the call object's client transaction. Requests of other methods
  // are found through the references AttemptOutOfDlgConnect stored in the context, the overlapping
  // record first. The pointer returned is borrowed, and it is null when the record is gone.
  if ((ctx->flags & OVX_SSA_CTX_HELD_INVITE) != 0) {
    *method = "INVITE";
    sip::Uak_st_callObject* co = ctx->call_object;
    return co != nullptr && co->uacTransaction ? co->uacTransaction->lastMessage.get() : nullptr;
  }
  if (ovx_ssa_get_pending_method_name(ctx->flags, method) != OVX_SUCCESS) return nullptr;
  if (ctx->held_overlap) return ctx->held_overlap->lastMessage.get();
  return ctx->held_txn ? ctx->held_txn->lastMessage.get() : nullptr;
}

}  // namespace

void ovx_ssa_init_conn_fsm(ovx_ssa_glb_data_st* g) {
  using H = ovx_ssa_fsm_handler;
  // Rows are indexed by the numeric node state and columns by the numeric event, so the order here
  // has to follow those values. Inserting a state or an event means shifting the table to match.
  const H table[OVX_SSA_FSM_STATES][10] = {
      {fsm_connect, fsm_ok, fsm_fail, fsm_fail, fsm_fail, fsm_ok, fsm_fail, fsm_set_incoming, fsm_fail, fsm_move},
      {fsm_fail, fsm_close_if_unused, fsm_buffer_pdu, fsm_connect_success, fsm_connect_failure, fsm_ok, fsm_fail,
       fsm_fail, fsm_fail, fsm_move_while_connecting},
      {fsm_fail, fsm_close_if_unused, fsm_write_no_action, fsm_fail, fsm_fail, fsm_ok, fsm_close, fsm_fail, fsm_ok,
       fsm_move},
      // A connection a peer opened serves every transaction on it: the toolkit's close at the end
      // of one leaves it open; the peer's close and the purge end it.
      {fsm_fail, fsm_ok, fsm_ok, fsm_fail, fsm_fail, fsm_set_idle, fsm_close, fsm_fail, fsm_ok, fsm_move},
      {fsm_fail, fsm_ok, fsm_set_incoming, fsm_fail, fsm_fail, fsm_close, fsm_close, fsm_fail, fsm_set_incoming,
       fsm_move},
  };
  for (ovx_u8 s = 0; s < OVX_SSA_FSM_STATES; ++s) {
    // Slots past the ten known events are set to null. ovx_ssa_run_conn_fsm refuses such events
    // anyway and also checks for a null handler.
    for (ovx_u8 e = 0; e < OVX_SSA_FSM_SLOTS; ++e) g->fsm[s][e] = e < 10 ? table[s][e] : nullptr;
  }
  // Freeing a node walks g->map, so the map must already hold valid or null pointers when this
  // function is called.
  for (ovx_u32 i = 0; i < OVX_SSA_NUM_CONN; ++i) ovx_ssa_free_conn_node(g, i);
}

// Empties the node but does not close its socket. A caller that still has an open descriptor must
// close it first, as the number is lost here.
void ovx_ssa_free_conn_node(ovx_ssa_glb_data_st* g, ovx_u32 node) {
  if (node >= OVX_SSA_NUM_CONN) return;
  g->nodes[node] = ovx_ssa_conn_node_st{};
  // No mapped dialog keeps naming the node: it may serve another connection next.
  for (ovx_ssa_ctx_st* c : g->map) {
    if (c != nullptr && c->conn == node) c->conn = OVX_SSA_NO_CONN;
  }
}

// Finds a free node without reserving it: the same index comes back until the caller has written
// something into the node.
ovx_return_t ovx_ssa_alloc_conn_node(ovx_ssa_pdb_st* pdb, ovx_u32* node) {
  for (ovx_u32 i = 0; i < OVX_SSA_NUM_CONN; ++i) {
    // The state alone is not enough. AttemptOutOfDlgConnect and uak_cbk_uaConnectSocket fill in
    // the host and other fields while the state is still free, and such a node must not be handed
    // out twice.
    if (pdb->glb_data->nodes[i].state == OVX_CONN_FREE && pdb->glb_data->nodes[i].fd == OVX_SSA_NO_FD &&
        pdb->glb_data->nodes[i].ctx == nullptr && pdb->glb_data->nodes[i].host[0] == '\0') {
      *node = i;
      return OVX_SUCCESS;
    }
  }
  trace("\n[SSA]:NoAvailableTCPDataNode");
  return OVX_FAILURE;
}

ovx_return_t ovx_ssa_find_conn_node_by_fd(ovx_ssa_pdb_st* pdb, ovx_u16 fd, ovx_u32* node) {
  // Nodes without a socket hold this very value, so a search for it would return an unrelated
  // node.
  if (fd == OVX_SSA_NO_FD) {
    trace("\n[SSA]:InvalidFdPassedForSearch!!\n");
    return OVX_FAILURE;
  }
  for (ovx_u32 i = 0; i < OVX_SSA_NUM_CONN; ++i) {
    if (pdb->glb_data->nodes[i].fd == fd) {
      *node = i;
      return OVX_SUCCESS;
    }
  }
  trace("\n[SSA]:NoAvailableTCPDataNode");
  return OVX_FAILURE;
}

// Tells whether the context can go on sending over its connection. True means the node is
// connected and bound to this context; false means ctx->conn has been reset or was never set, and
// a new connection is needed.
bool ovx_ssa_keep_dialog_conn(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx) {
  if (ctx == nullptr || ctx->conn >= OVX_SSA_NUM_CONN) return false;
  ovx_ssa_conn_node_st& n = pdb->glb_data->nodes[ctx->conn];
  // A connected node that has lost its owner is taken over, while one owned by another context is
  // not.
  if (n.state == OVX_CONN_CONNECTED && n.fd != OVX_SSA_NO_FD && (n.ctx == ctx || n.ctx == nullptr)) {
    n.ctx = ctx;
    return true;
  }
  // A node the context still names but that closed, or that serves another context by now.
  if (n.ctx == ctx) {
    // The node is closed just when it is this context's own. If it serves another context by now,
    // it is left alone and the link from this side is cut.
    if (n.fd != OVX_SSA_NO_FD) ovx_ssa_env().close_conn(pdb->glb, n.fd);
    ovx_ssa_free_conn_node(pdb->glb_data, ctx->conn);
  }
  ctx->conn = OVX_SSA_NO_CONN;
  return false;
}

// Runs one event on the node named by pdb->conn. The handler may free that node, or even change
// pdb->conn, so a caller has to read the state again afterwards and not rely on what it saw
// before.
ovx_return_t ovx_ssa_run_conn_fsm(ovx_ssa_pdb_st* pdb, ovx_u8 event) {
  ovx_ssa_conn_node_st* n = node_of(pdb);
  if (n == nullptr || event >= 10 || n->state >= OVX_SSA_FSM_STATES) return OVX_FAILURE;
  ovx_ssa_fsm_handler h = pdb->glb_data->fsm[n->state][event];
  return h != nullptr ? h(pdb) : OVX_FAILURE;
}

ovx_return_t ovx_ssa_track_request(sip::Uak_st_callObject* co, sip::Ref<sip::Uak_st_overlapTransInfo> record,
                                   const char* method) {
  sip::Uak_st_error err;
  std::uint32_t number = 0;
  // A method the toolkit can't map to a number fails here, before the call object is changed.
  if (co == nullptr || !record || sip::uak_fn_uaGetMethodFromString(method, &number, &err) == 0) return OVX_FAILURE;
  // The earlier request of the method on this call object (a refresh's predecessor) is over.
  std::erase_if(co->overlapTransInfo, [&](const sip::Ref<sip::Uak_st_overlapTransInfo>& o) {
    return !o || o->method == number;
  });
  record->method = number;
  // Added after the erase, which goes by method number and would otherwise take out the new record
  // as well.
  co->overlapTransInfo.push_back(std::move(record));
  return OVX_SUCCESS;
}

// Picks the line whose settings apply to a request. The owner contexts are asked in the order
// call, interface controller, registration; the context's own line_id is the last resort.
ovx_u8 ovx_ssa_dispatch_line(const ovx_ssa_ctx_st* ctx) {
  if (ctx == nullptr) return OVX_INVALID_LINE;
  if (ctx->call_ctx != nullptr) return ctx->call_ctx->line_id;
  if (ctx->sic_ctx != nullptr) return ctx->sic_ctx->line_id;
  // The last of the registration's lines is used: num_lines 3 gives lines[2]. A count of 0 or
  // above 8 is not used as an index and falls through to ctx->line_id.
  if (ctx->rgm_ctx != nullptr && ctx->rgm_ctx->num_lines > 0 && ctx->rgm_ctx->num_lines <= 8) {
    return ctx->rgm_ctx->lines[ctx->rgm_ctx->num_lines - 1];
  }
  return ctx->line_id;
}

void ovx_ssa_apply_line_record_timers(ovx_ssa_pdb_st* pdb, sip::Uak_st_eventContext* ev) {
  // The line's timer values apply in ims_mode 1 alone; in other modes the event context is left
  // untouched.
  if (ev == nullptr || pdb->cfg == nullptr || pdb->cfg->ims_mode != 1) return;
  const ovx_u8 id = ovx_ssa_dispatch_line(pdb->ctx);
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  if (id == OVX_INVALID_LINE || ovx_dbm_fetch_line_data(pdb->glb, id, &line, &ecode) != OVX_SUCCESS || line == nullptr) {
    return;
  }
  // Slots of the transaction layer's timer table; a line value 0 keeps the layer's own.
  auto set = [ev](int slot, ovx_u32 ms) {
    if (ms == 0) return;
    ev->timerOverrides[slot] = ms;
    // The mask tells which slots carry an override, so value and bit are set together: slot 6, for
    // instance, sets bit 0x40.
    ev->timerOverrideMask |= 1u << slot;
  };
  const ovx_u32 t1 = line->sip_t1_ms;
  set(0, t1);
  set(1, line->sip_t2_ms);
  set(2, line->txn_timeout_ms[0]);
  set(6, line->txn_timeout_ms[1]);
  // The remaining slots are derived from T1. With T1 at 500 ms, slot 5 becomes 32500 ms and slots
  // 7 and 9 become 32000 ms. Slots 8 and 10 take a fixed 17000 ms, but not when the line leaves T1
  // at 0.
  if (t1 != 0) {
    set(5, 65 * t1);
    set(7, 64 * t1);
    set(9, 64 * t1);
    set(8, 17000);
    set(10, 17000);
  }
}

// Last step before the toolkit sends: binds the records to the connection if the context uses one,
// builds an event context with the line's timers and hands over the message. It needs pdb->cfg to
// be set.
ovx_return_t ovx_ssa_initiate_dispatch_seq(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, sip::SipMessage* msg) {
  if (co == nullptr || msg == nullptr) {
    trace("\n[SSA]:Failure in SipMsg retreival from DnsEvtCtxt");
    return OVX_FAILURE;
  }
  ovx_ssa_ctx_st* ctx = pdb->ctx;
  // TLS counts as a stream here too, so a request that falls back to datagram must have both flags
  // cleared before it gets this far.
  if (ctx != nullptr && (ctx->flags & (OVX_SSA_CTX_TCP | OVX_SSA_CTX_TLS)) != 0) {
    // The connection's descriptor goes into every transaction record of the call object, whose
    // destinations are then reached over the stream.
    const std::int32_t fd = ctx->conn < OVX_SSA_NUM_CONN ? pdb->glb_data->nodes[ctx->conn].fd : OVX_SSA_NO_FD;
    auto bind = [fd](sip::Uak_st_txnRecordBase* t) {
      if (t == nullptr) return;
      t->socketFd = fd;
      t->socketKind = 2;
      if (t->destInfo) t->destInfo->scheme = 2;
    };
    bind(co->uacTransaction.get());
    bind(co->uasTransaction.get());
    for (auto& o : co->overlapTransInfo) bind(o.get());
  }
  sip::Ref<sip::Uak_st_eventContext> ev;
  sip::Uak_st_error err;
  if (sip::uak_ivk_uaInitEventContext(&ev, &err) == 0) return OVX_FAILURE;
  ev->appData = ctx;
  ovx_ssa_apply_line_timers(pdb, ev.get());
  // Runs second, so where both calls set a slot the line record's value stands.
  ovx_ssa_apply_line_record_timers(pdb, ev.get());
  const std::uint32_t options = pdb->cfg->sip_compact_headers == 1 ? 0x42 : 0x41;
  const int sent = sip::uak_ivk_uaSendCallToPeer(co, msg, options, 0, ev.get(), &err);
  // Released before the result is looked at, so the failure path frees it as well.
  sip::uak_ivk_uaFreeEventContext(&ev);
  if (sent != 1) {
    trace("\n[SSA]:FailureInSendCallToPeer");
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

// Sends a message of a call object whose application data holds the signalling context. It links
// context and processing context, finds the method, lets the Allow header be rewritten, finds the
// matching transaction, and then either dispatches at once or leaves the request held until its
// connection is up.
ovx_return_t SSASendToPeer(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, sip::SipMessage* msg) {
  if (co == nullptr || msg == nullptr || !co->appData || co->appData->data == nullptr) return OVX_FAILURE;
  auto* ctx = static_cast<ovx_ssa_ctx_st*>(co->appData->data);
  ctx->pdb = pdb;
  pdb->ctx = ctx;
  std::string method;
  if (msg->kind == sip::SipMessageRequest) {
    // A request names its method in the start line. A response does not, so the method is taken
    // from CSeq instead.
    if (msg->startLine) method = msg->startLine->text;
  } else {
    sip::SipHeader cseq;
    sip::Error e = 0;
    if (sip::sip_getHeaderAtIndex(msg, sip::SipHdrTypeCseq, &cseq, 0, &e) != 0 && cseq.body) method = cseq.body->text;
    // Only a final answer ends the wait: a 180 leaves the flag set, a 200 or a 486 clears it.
    if (method == "INVITE" && msg->startLine && msg->startLine->number >= 200) {
      ctx->flags &= ~OVX_SSA_CTX_INVITE_UNANSWERED;
    }
  }
  if (ovx_ssa_rewrite_allow(pdb, msg, method.c_str()) != OVX_SUCCESS) return OVX_FAILURE;
  sip::Ref<sip::Uak_st_transaction> txn;
  sip::Ref<sip::Uak_st_overlapTransInfo> overlap;
  sip::Uak_st_error err;
  if (sip::uak_ivk_uaRetrieveMatchingTransaction(co, msg, &txn, &overlap, &err) == 0 || (!txn && !overlap)) {
    trace("\n[SSA]:Can'tGetTxnFromMsg!!!");
    return OVX_FAILURE;
  }
  // Stays 1 unless AttemptOutOfDlgConnect sets it to 0. In that case this function still returns
  // success, and fsm_connect_success sends the message later through SendDialogInitiator.
  ovx_u8 dispatch_now = 1;
  if ((ctx->flags & OVX_SSA_CTX_CONNECT_FIRST) != 0 &&
      AttemptOutOfDlgConnect(pdb, co, overlap ? nullptr : txn.get(), overlap.get(), &dispatch_now) != OVX_SUCCESS) {
    trace("\n[SSA]:FailureFrom AttemptOutOfDlgConnect");
    return OVX_FAILURE;
  }
  if (dispatch_now == 1 && ovx_ssa_initiate_dispatch_seq(pdb, co, msg) != OVX_SUCCESS) {
    trace("\n[SSA]:Failure in InitiateDispatchSeq!!!");
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

// Turns a request prepared for a stream into a datagram request. The transport is changed in the
// call object, in its client transaction and in the top Via, which have to agree for the request
// to go out and be answered by the same transport.
ovx_return_t ovx_ssa_revert_to_udp(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, sip::SipMessage* msg,
                                   const char* method) {
  static constexpr const char* kMethods[] = {"INVITE", "OPTIONS", "SUBSCRIBE", "MESSAGE", "REFER", "PUBLISH", "REGISTER"};
  bool known = false;
  // The null test makes a missing method count as unknown instead of reaching strcmp.
  for (const char* m : kMethods) known = known || (method != nullptr && std::strcmp(method, m) == 0);
  if (!known || msg == nullptr) {
    trace("[SSA]:NoValidMethodToBeReverted!!");
    return OVX_FAILURE;
  }
  if (co != nullptr && co->commonInfo) co->commonInfo->transportScheme = 1;
  // The request's transaction goes by datagram from now on, not on the failed connection.
  if (co != nullptr && co->uacTransaction) {
    if (co->uacTransaction->destInfo) co->uacTransaction->destInfo->scheme = 1;
    co->uacTransaction->socketFd = -1;
    co->uacTransaction->socketKind = 1;
  }
  if (std::strcmp(method, "REGISTER") == 0 && pdb->ctx != nullptr) pdb->ctx->flags |= OVX_SSA_CTX_REG_UDP;
  sip::Error err = 0;
  sip::SipHeader via;
  if (sip::sip_getHeaderAtIndex(msg, sip::SipHdrTypeVia, &via, 0, &err) == 0 || !via.body) {
    trace("[SSA]:FailureInDeletingSipViaHeader\n");
    return OVX_FAILURE;
  }
  // The new top Via keeps its sent-by and branch and names the datagram transport.
  sip::SipHeader fresh;
  fresh.type = sip::SipHdrTypeVia;
  // The copy is taken before the old header is deleted. Keeping the branch matters because SIP
  // matches responses to their transaction by it.
  fresh.body = sip::cloneOf(via.body.get());
  if (!fresh.body) {
    trace("[SSA]:FailureInMakingNewViaHeader\n");
    return OVX_FAILURE;
  }
  fresh.body->text = "SIP/2.0/UDP";
  if (sip::sip_deleteHeaderAtIndex(msg, sip::SipHdrTypeVia, 0, &err) == 0) {
    trace("[SSA]:FailureInDeletingSipViaHeader\n");
    return OVX_FAILURE;
  }
  // Index 0 puts the header back on top, where the sender's own Via must stand.
  if (sip::sip_insertHeaderAtIndex(msg, &fresh, 0, &err) == 0) {
    trace("[SSA]:FailureInMakingNewViaHeader\n");
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

// Tells the owner of a held request that its connection failed. An INVITE goes to the call module
// as a message without payload, while other requests end as unanswered ones. The return value is
// OVX_FAILURE even after a delivered report, so it can't be used to tell whether the report went
// out.
ovx_return_t ovx_ssa_report_conn_failure(ovx_ssa_pdb_st* pdb) {
  ovx_ssa_ctx_st* ctx = pdb->ctx;
  if (ctx == nullptr || pdb->msg == nullptr) return OVX_FAILURE;
  // The held flags are the only record here of which request was waiting, so they must still be
  // set when this runs.
  if ((ctx->flags & OVX_SSA_CTX_HELD_INVITE) != 0) {
    pdb->msg->msg_id = OVX_MSG_INVITE_CONN_FAILED;
    pdb->msg->payload = nullptr;
    pdb->glb->current_call_ctx = ctx->call_ctx;
    pdb->dest_module = OVX_INT_MODULE_CM;
  } else if ((ctx->flags & OVX_SSA_CTX_HELD_REGISTER) != 0) {
    ovx_ssa_out_event_st ev;
    ovx_ssa_unanswered_request_event(pdb, ctx, "REGISTER", 1, &ev);
    ovx_ssa_prepare_out_event(pdb, std::move(ev));
  } else {
    // A request of the SIP interface controller held for its connection fails as unanswered.
    const char* method = nullptr;
    if (ovx_ssa_get_pending_method_name(ctx->flags, &method) != OVX_SUCCESS) return OVX_FAILURE;
    ovx_ssa_out_event_st ev;
    ovx_ssa_unanswered_request_event(pdb, ctx, method, 1, &ev);
    // An id of 0 means no event was made for this method, so there is nothing to deliver.
    if (ev.msg_id == 0) return OVX_FAILURE;
    ovx_ssa_prepare_out_event(pdb, std::move(ev));
  }
  (void)ovx_ssa_deliver_event(pdb);
  return OVX_FAILURE;
}

// Sends the request a context was holding for the connection in pdb->conn. With the TCP flag set
// it goes over the node's descriptor; without it the request is first converted to datagram, which
// needs revert_allowed to be 1.
ovx_return_t SendDialogInitiator(ovx_ssa_pdb_st* pdb) {
  ovx_ssa_conn_node_st* n = node_of(pdb);
  if (n == nullptr || n->ctx == nullptr) return OVX_FAILURE;
  ovx_ssa_ctx_st* ctx = n->ctx;
  pdb->ctx = ctx;
  const char* method = nullptr;
  sip::SipMessage* msg = held_message(ctx, &method);
  if (msg == nullptr) return OVX_FAILURE;
  sip::Uak_st_callObject* co = ctx->call_object;
  if ((ctx->flags & OVX_SSA_CTX_TCP) != 0) {
    if (co != nullptr && co->uacTransaction) {
      co->uacTransaction->socketFd = n->fd;
      co->uacTransaction->socketKind = 2;
    }
  } else {
    if (ctx->revert_allowed != 1) return OVX_FAILURE;
    if (ovx_ssa_revert_to_udp(pdb, co, msg, method) != OVX_SUCCESS) {
      trace("\n[SSA]:FailureInRevertingToUdp\n");
      return OVX_FAILURE;
    }
    ctx->reverted = 1;
    // ovx_ssa_initiate_dispatch_seq binds the records to a stream if either flag is set, so
    // clearing TCP alone would undo the fallback.
    ctx->flags &= ~OVX_SSA_CTX_TLS;
  }
  // Noted before the send, which can itself change the flags through uak_cbk_uaSendMsgOnNetwork.
  const ovx_u32 held = ctx->flags & OVX_SSA_CTX_HELD_ANY;
  if ((ctx->flags & OVX_SSA_CTX_TCP) == 0) {
    // Node and context let go of each other before a datagram send, so the failed connection is no
    // longer tied to the request.
    ctx->conn = OVX_SSA_NO_CONN;
    n->ctx = nullptr;
  }
  const ovx_return_t r = ovx_ssa_initiate_dispatch_seq(pdb, co, msg);
  // On failure this function leaves the flags and references alone, because
  // ovx_ssa_report_conn_failure reads the flags to find out what was held.
  if (r == OVX_SUCCESS) {
    ctx->flags &= ~held;
    ctx->held_txn.reset();
    ctx->held_overlap.reset();
  }
  return r;
}

// Opens the connection a request needs before it can be sent. The result and dispatch_now belong
// together: connected at once or turned to datagram gives success with the caller's 1 kept, still
// connecting gives success with 0, and a failure without fallback gives failure with 0. The caller
// must have set pdb->ctx.
ovx_return_t AttemptOutOfDlgConnect(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, sip::Uak_st_transaction* txn,
                                    sip::Uak_st_overlapTransInfo* overlap, ovx_u8* dispatch_now) {
  ovx_ssa_ctx_st* ctx = pdb->ctx;
  // Common exit for errors: drops the references taken below and clears the connect-first flag, so
  // the context doesn't keep a transaction alive for a request that won't be sent.
  auto fail = [&] {
    ctx->held_txn.reset();
    ctx->held_overlap.reset();
    *dispatch_now = 0;
    ctx->flags &= ~OVX_SSA_CTX_CONNECT_FIRST;
    return OVX_FAILURE;
  };
  if (txn != nullptr && overlap != nullptr) {
    trace("\n[SSA]:NullTxnPointer,returning Failure");
    return fail();
  }
  sip::SipMessage* msg = nullptr;
  if (overlap != nullptr) {
    // Takes a reference of its own, since the transaction has to survive until the connection
    // result arrives in a later event.
    ctx->held_overlap = sip::Ref<sip::Uak_st_overlapTransInfo>::share(overlap);
    msg = overlap->lastMessage.get();
  } else if (txn != nullptr) {
    ctx->held_txn = sip::Ref<sip::Uak_st_transaction>::share(txn);
    msg = txn->lastMessage.get();
  }
  // A context that already names a node uses it again, and the peer's name is then not resolved a
  // second time.
  if (ctx->conn >= OVX_SSA_NUM_CONN) {
    ovx_u32 node = OVX_SSA_NO_CONN;
    if (ovx_ssa_alloc_conn_node(pdb, &node) != OVX_SUCCESS) {
      trace("\n[SSA]:FailureInConnDbNode Allocation,returning Failure");
      return fail();
    }
    std::string address;
    // Addresses of 19 characters or more are refused. A dotted IPv4 address needs at most 15.
    if (ovx_ssa_env().resolve(pdb->peer_host.c_str(), &address) != OVX_SUCCESS || address.size() >= 19) {
      trace("[SSA]:FailureInProxyAddrResolution");
      return fail();
    }
    pdb->peer_host = address;
    // The context takes the node only after the address is known, so a failed lookup leaves no
    // link to undo.
    ctx->conn = node;
  }
  sip::Ref<sip::SipStartLine> line;
  std::string_view method;
  sip::Error err = 0;
  if (msg == nullptr || sip::sip_getReqLineFromSipReqMsg(msg, &line, &err) == 0 ||
      sip::sip_getStr1FromStartLine(line.get(), &method, &err) == 0) {
    trace("\n[SSA]:FailureInGettingMethodFromSipMessage");
    return fail();
  }
  const std::string method_text(method);
  ovx_ssa_conn_node_st* n = &pdb->glb_data->nodes[ctx->conn];
  pdb->conn = ctx->conn;
  std::snprintf(n->host, sizeof(n->host), "%s", pdb->peer_host.c_str());
  n->port = pdb->peer_port;
  n->ctx = ctx;
  n->fd = OVX_SSA_NO_FD;
  // The connect event is handled by fsm_connect in this state alone; other states refuse it.
  n->state = OVX_CONN_FREE;
  const ovx_return_t r = ovx_ssa_run_conn_fsm(pdb, OVX_CONN_EV_CONNECT);
  ovx_return_t result = OVX_SUCCESS;
  if (r == OVX_SUCCESS) {
    if (n->state == OVX_CONN_CONNECTING) {
      // The flag records which method is waiting. Without it fsm_connect_success would not know
      // that a request is held.
      if (ovx_ssa_set_pending_method_flag(pdb, method_text.c_str(), ctx) != OVX_SUCCESS) return fail();
      ctx->flags |= OVX_SSA_CTX_TCP;
      *dispatch_now = 0;
    } else {
      ctx->flags |= OVX_SSA_CTX_TCP;
    }
    sip::Uak_st_txnRecordBase* rec = overlap != nullptr ? static_cast<sip::Uak_st_txnRecordBase*>(overlap) : txn;
    if (rec != nullptr) {
      // Read after the connect event, because the environment may have assigned the descriptor
      // during it.
      rec->socketFd = n->fd;
      rec->socketKind = 2;
    }
  } else {
    // fsm_connect has already freed the node, so the index must not be kept.
    ctx->conn = OVX_SSA_NO_CONN;
    if (ctx->revert_allowed == 1 || ctx->transport == 2) {
      if (ovx_ssa_revert_to_udp(pdb, co, msg, method_text.c_str()) != OVX_SUCCESS) {
        trace("\n[SSA]:FailureInRevertingToUdp\n");
        return fail();
      }
      ctx->flags &= ~(OVX_SSA_CTX_TCP | OVX_SSA_CTX_TLS);
      ctx->reverted = 1;
    } else {
      result = OVX_FAILURE;
      *dispatch_now = 0;
    }
  }
  // The connection is tried once. Left set, the flag would make the next SSASendToPeer on this
  // context connect again.
  ctx->flags &= ~OVX_SSA_CTX_CONNECT_FIRST;
  return result;
}

ovx_return_t ovx_ssa_start_purge_timer(ovx_ssa_pdb_st* pdb) {
  ovx_ssa_glb_data_st* g = pdb->glb_data;
  ovx_timer_data_st* block = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_get_timer_block(pdb->glb, &block, &ecode) != OVX_SUCCESS || block == nullptr) {
    trace("[SSA]:FailureInAllocatingTimerBlockForPurgeTimer\n");
    return OVX_FAILURE;
  }
  // The block is filled in before the start, since the expiry finds its way by timer_kind and
  // timer_ctx.
  block->timer_kind = OVX_SSA_TIMER_PURGE;
  block->owner_module = OVX_INT_MODULE_SSA;
  block->timer_ctx = g;
  block->glb_pdb = pdb->glb;
  ovx_u32 id = 0;
  if (ovx_ssa_env().start_timer(pdb->glb, block, OVX_SSA_PURGE_MS, &id, &ecode) != OVX_SUCCESS) {
    trace("\n[SSA]:Failure!!InStartingPurgeTimer");
    (void)ovx_dbm_free_timer_block(pdb->glb, block, &ecode);
    // Id 0 and a null block together mean that no purge timer is running.
    g->purge_timer_id = 0;
    g->purge_block = nullptr;
    return OVX_FAILURE;
  }
  g->purge_timer_id = id;
  g->purge_block = block;
  return OVX_SUCCESS;
}

// One purge round: each node in use gets the purge event, then the timer is started for the next
// round. A failed start is returned to the caller and leaves no timer running.
ovx_return_t ovx_ssa_restart_purge_timer(ovx_ssa_pdb_st* pdb) {
  for (ovx_u32 i = 0; i < OVX_SSA_NUM_CONN; ++i) {
    if (pdb->glb_data->nodes[i].state == OVX_CONN_FREE) continue;
    // Set for each node in turn, because the handlers work on pdb->conn and closing a connection
    // resets it.
    pdb->conn = i;
    (void)ovx_ssa_run_conn_fsm(pdb, OVX_CONN_EV_PURGE);
  }
  pdb->conn = OVX_SSA_NO_CONN;
  const ovx_return_t r = ovx_ssa_start_purge_timer(pdb);
  trace(r == OVX_SUCCESS ? "[SSA]:PurgeTimerRestartedSuccessfully!!\n" : "[SSA]:FailureInRestartingPurgeTimer\n");
  return r;
}

namespace {
// The handle the toolkit gets for one of its timers.
struct ssa_timer_ctx_st {
  ovx_ssa_ctx_st* ctx = nullptr;
  ovx_u32 timer_id = 0;
  ovx_timer_data_st* block = nullptr;
  std::uint32_t kind = 0;
  sip::Uak_fn_timerExpiry expiry = nullptr;
  void* data = nullptr;
  // Kept apart from ctx so that the timer can still be stopped and its block freed after the
  // context is gone.
  ovx_glb_pdb_st* glb = nullptr;
};
}  // namespace

// Handles the expiry of a toolkit timer or of the purge timer, told apart by the block's kind. A
// toolkit timer's block is not freed here: that is left to uak_cbk_uaFreeTimerHandle, while the
// purge block is freed on the spot.
ovx_return_t ovx_ssa_process_timer_expiry(ovx_ssa_pdb_st* pdb, ovx_timer_data_st* block) {
  if (block == nullptr) return OVX_FAILURE;
  ovx_port_print_log("[SSA] Timer expired Id:%d\n", block->timer_id);
  ovx_u16 ecode = 0;
  switch (block->timer_kind) {
    case OVX_SSA_TIMER_TOOLKIT: {
      auto* t = static_cast<ssa_timer_ctx_st*>(block->timer_ctx);
      // ovx_ssa_detach_timers nulls the pointer when a context is deleted, so a late expiry ends
      // here as a success with no effect.
      if (t == nullptr || t->ctx == nullptr) {
        trace("\n[SSA]:Timer expiry received when                  SSA ctxt is NULL !!!!\n\n");
        return OVX_SUCCESS;
      }
      pdb->glb->current_call_ctx = t->ctx->call_ctx;
      pdb->ctx = t->ctx;
      t->ctx->pdb = pdb;
      // The handle isn't read after this call, since the toolkit may free it, and its context,
      // while handling the expiry. What follows uses pdb alone.
      if (t->expiry != nullptr) (void)t->expiry(t->data);
      // A changed message id shows that the expiry put an event of its own in place of the timer
      // message; otherwise there is nothing to deliver.
      if ((pdb->flags & OVX_SSA_PDB_DELIVER) != 0 && pdb->msg != nullptr && pdb->msg->msg_id != OVX_MSG_SSA_TIMER) {
        (void)ovx_ssa_deliver_event(pdb);
      }
      return OVX_SUCCESS;
    }
    case OVX_SSA_TIMER_PURGE: {
      trace("\n[SSA]:PurgeTimerExpired!!");
      ovx_ssa_glb_data_st* g = pdb->glb_data;
      // Cleared before the restart, which stores the new timer's id and block in the same two
      // fields. Clearing them afterwards would lose the new timer.
      if (g->purge_block == block) {
        g->purge_block = nullptr;
        g->purge_timer_id = 0;
      }
      (void)ovx_ssa_restart_purge_timer(pdb);
      (void)ovx_dbm_free_timer_block(pdb->glb, block, &ecode);
      return OVX_SUCCESS;
    }
    default:
      return OVX_SUCCESS;
  }
}

// Must run before the context is deleted. The timers themselves go on; their handles just stop
// pointing at the context.
void ovx_ssa_detach_timers(ovx_ssa_ctx_st* ctx) {
  for (const ovx_ssa_timer_entry_st& t : ctx->timers) {
    if (t.block != nullptr && t.block->timer_ctx != nullptr) static_cast<ssa_timer_ctx_st*>(t.block->timer_ctx)->ctx = nullptr;
  }
  ctx->timers.clear();
}

// --- Toolkit callbacks ---
namespace sip {

// Sends one message for the toolkit and returns 1 or 0. A datagram goes straight out. A stream
// message goes over the context's node, found by descriptor if the context has none yet, and is
// buffered while that node is still connecting.
int uak_cbk_uaSendMsgOnNetwork(Uak_st_callObject* co, const char* text, std::size_t len, Uak_st_transportInfo* dest,
                               std::uint32_t transport, Uak_st_error*) {
  if (co == nullptr || !co->appData || co->appData->data == nullptr) return 0;
  auto* ctx = static_cast<ovx_ssa_ctx_st*>(co->appData->data);
  ovx_ssa_pdb_st local;
  if (ovx_ssa_init_process_ctx(ctx->glb, nullptr, &local) != OVX_SUCCESS) {
    trace("\n[SSA]:FailureInGettingCfgGlbData in SendMsgOnNetwork Cbk");
    return 0;
  }
  // A processing context of its own, attached to the SSA context for the call.
  ovx_ssa_pdb_st* saved = ctx->pdb;
  ovx_ssa_pdb_st* pdb = &local;
  pdb->ctx = ctx;
  ctx->pdb = pdb;
  // Puts the former processing context back on each way out, including the early return below.
  // Without it ctx->pdb would point at a local that no longer exists.
  struct restore {
    ovx_ssa_ctx_st* ctx;
    ovx_ssa_pdb_st* pdb;
    ~restore() { ctx->pdb = pdb; }
  } restore_pdb{ctx, saved};
  trace("[SSA]:uak_cbk_uaSendMsgOnNetwork Called\n");
  if (ctx->call_ctx != nullptr) ctx->line_id = ctx->call_ctx->line_id;
  else if (ctx->sic_ctx != nullptr) ctx->line_id = ctx->sic_ctx->line_id;
  else if (ctx->rgm_ctx != nullptr) ctx->line_id = ctx->rgm_ctx->line;
  int result = 0;
  if (transport == kSendDatagram) {
    // A request that leaves by datagram no longer waits for a connection.
    ctx->flags &= ~OVX_SSA_CTX_HELD_ANY;
    result = ovx_ssa_dispatch_pdu_to_es(ctx->glb, ctx, dest != nullptr ? dest->address.c_str() : "",
                                        dest != nullptr ? dest->port : 0, 0, 1, text, len) == OVX_SUCCESS;
    if (result == 0) trace("[SSA]:ovx_ssa_dispatch_pdu_to_es Failed\n");
  } else {
    if (ctx->conn >= OVX_SSA_NUM_CONN) {
      ovx_u32 node = OVX_SSA_NO_CONN;
      // A missing or negative socket becomes OVX_SSA_NO_FD, which the search refuses, so the send
      // fails instead of picking some other node.
      const ovx_u16 fd = dest != nullptr && dest->socket >= 0 ? static_cast<ovx_u16>(dest->socket) : OVX_SSA_NO_FD;
      if (ovx_ssa_find_conn_node_by_fd(pdb, fd, &node) != OVX_SUCCESS) {
        ovx_port_print_log("\n[SSA]:ConnDbNode corresponding to FD: %d \t\t\t\t\t   given by UATK not found in DB", fd);
        return 0;
      }
      ctx->conn = node;
      // This is where a connection opened by uak_cbk_uaConnectSocket gets its context.
      pdb->glb_data->nodes[node].ctx = ctx;
    }
    pdb->conn = ctx->conn;
    ovx_ssa_conn_node_st* n = &pdb->glb_data->nodes[ctx->conn];
    bool ok = true;
    if (n->state == OVX_CONN_CONNECTING) {
      // Nothing is sent yet: the write event below reaches fsm_buffer_pdu, which copies these
      // bytes into the node.
      pdb->pending_pdu = text;
      pdb->pending_len = len;
    } else {
      ok = ovx_ssa_dispatch_pdu_to_es(ctx->glb, ctx, n->host, n->port, n->fd, 2, text, len) == OVX_SUCCESS;
      if (ok) ctx->flags &= ~(OVX_SSA_CTX_HELD_INVITE | OVX_SSA_CTX_HELD_REGISTER);
    }
    // Raised only after a good send or for buffering. On an idle connection the event also marks
    // it as in use again.
    if (ok && ovx_ssa_run_conn_fsm(pdb, OVX_CONN_EV_WRITE) != OVX_SUCCESS) {
      trace("[SSA]:FailureInSM, returning failure for SendMsgOnNetwork\n");
      ok = false;
    }
    result = ok ? 1 : 0;
  }
  ovx_port_print_log("[SSA]:uak_cbk_uaSendMsgOnNetwork Returned with %d \n", result);
  return result;
}

// Starts a toolkit timer and hands back a handle the toolkit must release through
// uak_cbk_uaFreeTimerHandle. A timer without a context is allowed and uses the global processing
// context.
int uak_cbk_uaStartTimer(std::uint32_t durationMs, std::uint32_t kind, void* timerData, void* appContext,
                         Uak_fn_timerExpiry expiry, Uak_st_timerHandle* outHandle, Uak_st_error* err) {
  auto* ctx = static_cast<ovx_ssa_ctx_st*>(appContext);
  ovx_glb_pdb_st* glb = ctx != nullptr ? ctx->glb : ovx_port_global_context();
  ovx_timer_data_st* block = nullptr;
  ovx_u16 ecode = 0;
  if (glb == nullptr || ovx_dbm_get_timer_block(glb, &block, &ecode) != OVX_SUCCESS || block == nullptr) {
    if (err != nullptr) err->code = 2013;
    return 0;
  }
  auto* t = new ssa_timer_ctx_st{ctx, 0, block, kind, expiry, timerData, glb};
  block->timer_kind = OVX_SSA_TIMER_TOOLKIT;
  block->owner_module = OVX_INT_MODULE_SSA;
  // Set before the timer starts, because the expiry reads the handle from the block.
  block->timer_ctx = t;
  block->glb_pdb = glb;
  if (ovx_ssa_env().start_timer(glb, block, durationMs, &t->timer_id, &ecode) != OVX_SUCCESS) {
    trace("[SSA] Timer Start Failed");
    ovx_port_print_log("[SSA] Timer start Failed %dms \n", durationMs);
    (void)ovx_dbm_free_timer_block(glb, block, &ecode);
    // The handle has not been given out or listed yet, so block and handle are both released here.
    delete t;
    if (err != nullptr) err->code = 2013;
    return 0;
  }
  block->timer_id = t->timer_id;
  ovx_port_print_log("[SSA] Timer Id=%d started for %dms \n", t->timer_id, durationMs);
  // Listed so that ovx_ssa_detach_timers can reach the handle when the context goes first.
  if (ctx != nullptr) ctx->timers.push_back({t->timer_id, block});
  *outHandle = reinterpret_cast<Uak_st_timerHandle>(t);
  return 1;
}

// Stops the timer but frees nothing: the handle stays valid until uak_cbk_uaFreeTimerHandle is
// called on it.
int uak_cbk_uaStopTimer(Uak_st_timerHandle handle, void** outTimerData, Uak_st_error* err) {
  auto* t = reinterpret_cast<ssa_timer_ctx_st*>(handle);
  ovx_u16 ecode = 0;
  if (t == nullptr || ovx_ssa_env().stop_timer(t->glb, t->timer_id, &ecode) != OVX_SUCCESS) {
    trace("[SSA] Timer Stop Failed");
    if (err != nullptr) err->code = 2013;
    return 0;
  }
  ovx_port_print_log("[SSA] Timer Id=%d stopped \n", t->timer_id);
  if (outTimerData != nullptr) *outTimerData = t->data;
  return 1;
}

void uak_cbk_uaFreeTimerHandle(Uak_st_timerHandle handle) {
  auto* t = reinterpret_cast<ssa_timer_ctx_st*>(handle);
  if (t == nullptr) return;
  // After a detach there is no context and its list has been cleared, so only the block and the
  // handle remain to be freed.
  if (t->ctx != nullptr) {
    auto& list = t->ctx->timers;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->timer_id == t->timer_id) {
        list.erase(it);
        break;
      }
    }
  }
  ovx_u16 ecode = 0;
  (void)ovx_dbm_free_timer_block(t->glb, t->block, &ecode);
  delete t;
}

int uak_cbk_uaTransactionTimeout(Uak_st_callObject* co, Uak_st_overlapTransInfo* overlap, std::uint32_t timerId,
                                 void*, Uak_st_error* err) {
  ovx_port_print_log("[SSA]: transaction timeout, timer id %d\n", timerId);
  if (ovx_ssa_handle_txn_timeout(co, overlap, timerId) != OVX_SUCCESS) return 0;
  if (err != nullptr) err->code = kErrNone;
  return 1;
}

// Passes the toolkit's wish to close on to the state machine as an event. The socket may stay open
// afterwards, as for a connection a peer opened or one that still serves a dialog.
void uak_cbk_uaCloseSocket(std::int32_t socketFd, std::uint32_t socketKind) {
  if (socketKind != 2) return;
  if (socketFd < 0) {
    trace("\n[SSA]:InvalidFdInCloseSocketCBK, returning");
    return;
  }
  ovx_glb_pdb_st* glb = ovx_port_global_context();
  ovx_ssa_pdb_st pdb;
  if (ovx_ssa_init_process_ctx(glb, nullptr, &pdb) != OVX_SUCCESS) {
    trace("\n[SSA]:Failure in SSA Data retreival in IsConnected");
    return;
  }
  ovx_u32 node = OVX_SSA_NO_CONN;
  if (ovx_ssa_find_conn_node_by_fd(&pdb, static_cast<ovx_u16>(socketFd), &node) != OVX_SUCCESS) {
    ovx_port_print_log("\n[SSA]:ConnDbNode corresponding to FD: %d given by UATK not found in DB", socketFd);
    return;
  }
  pdb.conn = node;
  if (ovx_ssa_run_conn_fsm(&pdb, OVX_CONN_EV_CLOSE) != OVX_SUCCESS) trace("\n[SSA]:FailureInSMForClose");
}

// Ends a signalling context. The order matters: timers are detached, its connections closed and
// its map entry removed while the object still exists, because the handles, the nodes and the map
// all point at it.
void uak_cbk_uaFreeApplicationData(void* appData) {
  auto* ctx = static_cast<ovx_ssa_ctx_st*>(appData);
  if (ctx == nullptr) return;
  ovx_ssa_detach_timers(ctx);
  if (ctx->glb_data != nullptr) {
    ovx_ssa_glb_data_st* g = ctx->glb_data;
    // Connections bound to a mapped context close with it, and so does the connection it opened
    // that no other context has taken since.
    if (ctx->map_index < g->map_size) {
      for (ovx_u32 i = 0; i < OVX_SSA_NUM_CONN; ++i) {
        // Covers the node that the context still names but that points back at nobody; a node
        // owned by another context by now is left open.
        const bool own = i == ctx->conn && g->nodes[i].ctx == nullptr && g->nodes[i].state == OVX_CONN_CONNECTED;
        if (g->nodes[i].ctx != ctx && !own) continue;
        if (g->nodes[i].fd != OVX_SSA_NO_FD) ovx_ssa_env().close_conn(ctx->glb, g->nodes[i].fd);
        ovx_ssa_free_conn_node(g, i);
      }
    }
    // For a context outside the map the nodes were not closed above, so their pointers to it are
    // cleared here and the connections stay open.
    for (ovx_u32 i = 0; i < OVX_SSA_NUM_CONN; ++i) {
      if (g->nodes[i].ctx == ctx) g->nodes[i].ctx = nullptr;
    }
    ovx_ssa_remove_from_map(g, ctx);
  }
  delete ctx;
}

// A node that holds the descriptor is enough for a 1; its state is not looked at, so a connection
// still being set up counts too.
int uak_cbk_uaIsConnected(std::int32_t socketFd) {
  ovx_ssa_pdb_st pdb;
  if (socketFd < 0 || ovx_ssa_init_process_ctx(ovx_port_global_context(), nullptr, &pdb) != OVX_SUCCESS) return 0;
  for (const ovx_ssa_conn_node_st& n : pdb.glb_data->nodes) {
    if (n.fd == static_cast<ovx_u16>(socketFd)) return 1;
  }
  return 0;
}

std::int32_t uak_cbk_uaOpenSocket(std::uint32_t kind) {
  // The toolkit asks with kind 1 for the stream socket of a connection.
  ovx_u16 fd = OVX_SSA_NO_FD;
  // A missing open_socket hook, a failed call and a success without a usable descriptor all give
  // the toolkit -1.
  if (ovx_ssa_env().open_socket == nullptr || ovx_ssa_env().open_socket(kind == 1 ? 1 : 0, &fd) != OVX_SUCCESS ||
      fd == OVX_SSA_NO_FD) {
    return -1;
  }
  return fd;
}

// Registers a socket the toolkit opened as a new node and connects it through the state machine. A
// return of 1 also covers an attempt that is still running; messages sent meanwhile are buffered
// in the node.
int uak_cbk_uaConnectSocket(std::int32_t socketFd, std::uint32_t, const char* address, std::uint16_t port) {
  ovx_ssa_pdb_st pdb;
  ovx_glb_pdb_st* glb = ovx_port_global_context();
  if (ovx_ssa_data(glb) == nullptr) {
    trace("\n[SSA]:Failure in SSA Data retreival in ConnectSocket");
    return 0;
  }
  if (ovx_ssa_init_process_ctx(glb, nullptr, &pdb) != OVX_SUCCESS) {
    trace("\n[SSA]:Failure in CFG Data retreival in ConnectSocket");
    return 0;
  }
  ovx_u32 node = OVX_SSA_NO_CONN;
  // The address must fit the node's host field with its terminator, so the copy below can't cut it
  // short.
  if (socketFd < 0 || address == nullptr || std::strlen(address) >= sizeof(ovx_ssa_conn_node_st::host) ||
      ovx_ssa_alloc_conn_node(&pdb, &node) != OVX_SUCCESS) {
    trace("\n[SSA]:ConnDbNodeAllocationFailure");
    return 0;
  }
  ovx_ssa_conn_node_st& n = pdb.glb_data->nodes[node];
  n.fd = static_cast<ovx_u16>(socketFd);
  std::snprintf(n.host, sizeof(n.host), "%s", address);
  n.port = port;
  // No context is known at this point; uak_cbk_uaSendMsgOnNetwork binds one when the first message
  // is sent on this descriptor.
  n.ctx = nullptr;
  n.state = OVX_CONN_FREE;
  pdb.conn = node;
  if (ovx_ssa_run_conn_fsm(&pdb, OVX_CONN_EV_CONNECT) != OVX_SUCCESS) {
    trace("\n[SSA]:FailureReturnedBySMForConnect");
    return 0;
  }
  return 1;
}

int uak_cbk_uaResolveHostName(const char* host, std::string* outAddress, Uak_st_error* err) {
  if (host == nullptr || outAddress == nullptr || ovx_ssa_env().resolve(host, outAddress) != OVX_SUCCESS) {
    if (err != nullptr) err->code = 2013;
    return 0;
  }
  return 1;
}

int uak_cbk_uaGetHostName(std::string* out, Uak_st_error* err) {
  // The host_name hook is optional, and without it the call fails with the same code as a failed
  // lookup.
  if (out == nullptr || ovx_ssa_env().host_name == nullptr || ovx_ssa_env().host_name(out) != OVX_SUCCESS) {
    if (err != nullptr) err->code = 2013;
    return 0;
  }
  return 1;
}

}  // namespace sip

// Goes from the machine's host name to its address and on to the binary form, and accepts IPv4
// alone. The text is written only when every step has succeeded.
ovx_return_t ovx_ssa_get_host_ip(ovx_ssa_pdb_st*, ovx_transport_addr_st* address, std::string* text) {
  std::string name;
  sip::Uak_st_error err;
  if (address == nullptr || text == nullptr || sip::uak_cbk_uaGetHostName(&name, &err) == 0) {
    trace("\n[SSA]:Failure in GetHostName");
    return OVX_FAILURE;
  }
  std::string ip;
  if (sip::uak_cbk_uaResolveHostName(name.c_str(), &ip, &err) == 0 ||
      ovx_port_str_to_ipv4(ip.c_str(), address) != OVX_SUCCESS || address->type != OVX_TRANSPORT_ADDR_IPV4) {
    trace("\n[SSA]:Failure in GetHostIp");
    return OVX_FAILURE;
  }
  *text = ip;
  return OVX_SUCCESS;
}

namespace sip {

// The decision is the call half's (src/call_callbacks.cc); every output is set.
int uak_cbk_uaHandleSTTimeout(Uak_st_callObject* co, std::uint32_t* act, std::uint32_t* useUpdate, Uak_st_error*) {
  if (act == nullptr || useUpdate == nullptr) return 0;
  // Without a call object or call information the decision is made for call state 0.
  ovx_ssa_session_timer_decision(co != nullptr && co->callInfo ? co->callInfo->callState : 0, act, useUpdate);
  return 1;
}

}  // namespace sip
