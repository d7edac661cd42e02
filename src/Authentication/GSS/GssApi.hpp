// The GSS-API as the C bindings of RFC 2744 define it, and the table of
// its functions that the provider fills at run time.
//
// The client library never links a GSS-API library: ProviderGSSAPI opens one
// with dlopen and binds the functions of Functions.def into GSS_API, whose
// entries count their calls against fork() (CallCount.hpp). The
// types below are the bindings' own, written out here so that no GSS-API
// header is needed to build; their layout is the C layout of the bindings
// (a 32-bit OM_uint32 and a pointer; a size_t and a pointer), which is what
// the library of the same word size expects.
#ifndef AUTHENTICATION_GSS_GSSAPI_HPP
#define AUTHENTICATION_GSS_GSSAPI_HPP

#include <cstddef>
#include <cstdint>

#include "Authentication/GSS/CallCount.hpp"

typedef uint32_t OM_uint32;

struct gss_name_struct;
struct gss_cred_id_struct;
struct gss_ctx_id_struct;
typedef gss_name_struct* gss_name_t;
typedef gss_cred_id_struct* gss_cred_id_t;
typedef gss_ctx_id_struct* gss_ctx_id_t;

typedef struct gss_OID_desc_struct {
  OM_uint32 length;
  void* elements;
} gss_OID_desc, *gss_OID;

typedef struct gss_OID_set_desc_struct {
  size_t count;
  gss_OID elements;
} gss_OID_set_desc, *gss_OID_set;

typedef struct gss_buffer_desc_struct {
  size_t length;
  void* value;
} gss_buffer_desc, *gss_buffer_t;

struct gss_channel_bindings_struct;
typedef gss_channel_bindings_struct* gss_channel_bindings_t;

typedef OM_uint32 gss_qop_t;
typedef int gss_cred_usage_t;

static_assert(sizeof(gss_OID_desc) == 2 * sizeof(void*), "a 32-bit length, then the pointer");
static_assert(offsetof(gss_OID_desc, elements) == sizeof(void*), "the pointer is aligned after the length");
static_assert(sizeof(gss_buffer_desc) == 2 * sizeof(void*), "a size_t length, then the pointer");
static_assert(sizeof(gss_OID_set_desc) == 2 * sizeof(void*), "a size_t count, then the array");

namespace Authentication {
namespace GSS {

// Values of the bindings that this layer passes or tests.
enum : OM_uint32 {
  GSS_S_COMPLETE = 0,
  GSS_S_CONTINUE_NEEDED = 1,
  GSS_S_BAD_NAME = 0x00020000u,  // routine error 2
  GSS_S_FAILURE = 0x000D0000u,   // routine error 13
  GSS_C_INDEFINITE = 0xFFFFFFFFu,
  GSS_C_DELEG_FLAG = 1,
  GSS_C_MUTUAL_FLAG = 2,
  GSS_C_REPLAY_FLAG = 4,
  GSS_C_SEQUENCE_FLAG = 8,
  GSS_C_CONF_FLAG = 16,
  GSS_C_INTEG_FLAG = 32
};
enum : int { GSS_C_BOTH = 0, GSS_C_INITIATE = 1, GSS_C_ACCEPT = 2 };
enum : int { GSS_C_GSS_CODE = 1, GSS_C_MECH_CODE = 2 };

// The bound functions, in the order of Functions.def; a member is named
// after the function it holds and is called like it. Every call into the
// library goes through such a table, counted (CallCount).
struct GSS_API {
#define F(RET, NAME, PARAMS) Counted<RET(*) PARAMS> NAME;
#include "Authentication/GSS/Functions.def"
#undef F
};
static_assert(sizeof(GSS_API) == 26 * sizeof(void*), "26 entry points");

}  // namespace GSS
}  // namespace Authentication

#endif
