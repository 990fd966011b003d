// Between the APPC verb records and the wire: which inputs of a record travel with its verb,
// and which outputs its reply fills in. Pure code: no connection, no state.
#pragma once

#include "platform/appc_client/wire.h"
#include "platform/winappc.h"

// The verb's inputs from its record. False, with the codes set in the record, for a verb the
// interface does not offer (AP_INVALID_VERB) or a data address missing for a non-zero length
// (AP_PARAMETER_CHECK / AP_INVALID_DATA_SEGMENT).
bool marshal_request(vcb_block& verb, wire_verb_request& request);

// The reply's codes and the verb's outputs into its record. Received data goes to the record's
// buffer up to its max_len.
void marshal_reply(vcb_block& verb, const wire_verb_reply& reply);

// Only the return codes, for a verb that never reached the node.
void marshal_codes(vcb_block& verb, std::uint16_t primary_rc, std::uint32_t secondary_rc);
