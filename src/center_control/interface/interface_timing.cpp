// Timing evaluation and conversion: the range one parameter of a thumb or
// detailed timing may take (asked of the SDK, then clamped to what the
// hardware is known to take), and the detailed timing of a thumb timing
// (the timing library). No port state is read or changed; no lock.
#include "heap_trim.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "handler_common.h"
#include "interface/interface.h"
#include "interface/interface_timing.h"
#include "kpx_interface.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"

namespace {

// Answers requests that carry a JSON array of timings, either with the range one parameter may
// take or with a computed detailed timing. Both range checks run through timing_check, which
// validates the whole list, sends the SDK one batched request and pairs answer entry i with
// element i; the callers supply only the parts that depend on the message type. The conversion
// asks the SDK nothing and computes each element through get_timing_func. Every path ends in
// timing_reply, which takes ownership of the data array and writes the reply. The functions share
// no mutable state.
constexpr uint32_t EVAL_MIN_BANDWIDTH_HZ = 25000000;
constexpr uint32_t EVAL_MAX_BANDWIDTH_HZ = 594000000;
// The same limit as EVAL_MAX_BANDWIDTH_HZ in MHz: the SDK request carries the Hz value and the
// reply this one, so the two must change together.
constexpr int EVAL_MAX_BANDWIDTH_MHZ = 594;
constexpr int TIMING_MODEL_CONSTRAINT = 4;
// The order is fixed by arr_h and arr_v in post_thumbtiming_convert_timing, which are matched to
// these keys by index.
const char* const AXIS_KEYS[] = {"addTime", "frontPorch", "sync", "syncPolarity", "totalTime"};

// One row of a limit table: the floor can only raise a minimum and the ceiling can only lower a
// maximum. Values are in the unit of the parameter, so the frame row 2398 to 12000, in 0.01 Hz,
// means 23.98 to 120 Hz.
struct clamp_t {
  int n_tag;
  uint32_t n_floor;
  uint32_t n_ceiling;
};

// thumbTagNameEnum: frame, width, height.
const clamp_t kThumbClamps[] = {{3, 2398, 12000}, {4, 800, 8192}, {5, 600, 8192}};
// timingTagNameEnum.
const clamp_t kTimingClamps[] = {{3, 2398, 12000}, {4, 800, 8192}, {5, 16, 8192},  {6, 16, 8800}, {8, 848, 8800},
                                 {9, 600, 8192},   {10, 4, 8192},  {11, 1, 8192}, {13, 609, 8192}};

// Narrows the SDK's range in place, each bound on its own. For width (tag 4) in the thumb table,
// 640 to 4096 becomes 800 to 4096: the floor applies and the ceiling does not.
template <size_t N>
void clamp(const clamp_t (&arr)[N], int n_tag, uint32_t* p_min, uint32_t* p_max) {
  for (const clamp_t& c : arr) {
    // A tag without a row leaves the range as the SDK gave it. The loop does not stop at a match,
    // so two rows with one tag would both apply.
    if (c.n_tag != n_tag) continue;
    if (*p_min < c.n_floor) *p_min = c.n_floor;
    if (*p_max > c.n_ceiling) *p_max = c.n_ceiling;
  }
}

uint32_t num(const mio_json* p_obj, const char* p_key) {
  // The cast wraps a negative number: -1 becomes 4294967295. The json_num helper of the video file
  // turns it into 0 instead.
  return static_cast<uint32_t>(mio_json_getobjectitemint(p_obj, p_key));
}

// Horizontal or Vertical from its JSON axis.
template <typename Axis>
void copy_axis(Axis* p_axis, const mio_json* p_obj) {
  // The two axes are separate message types with the same setter names, which is why this is a
  // template and not a function on a common base.
  p_axis->set_addtime(num(p_obj, "addTime"));
  p_axis->set_frontporch(num(p_obj, "frontPorch"));
  p_axis->set_sync(num(p_obj, "sync"));
  p_axis->set_syncpolarity(num(p_obj, "syncPolarity"));
  p_axis->set_totaltime(num(p_obj, "totalTime"));
}

// Pixel clock in MHz, truncated: totals x rate (0.01 Hz) / 10^8.
int bandwidth_mhz(uint64_t n_h_total, uint64_t n_v_total, uint64_t n_rate) {
  // The 64-bit parameters matter: 4400 x 2250 x 6000 is 59400000000, beyond 32 bits, and gives
  // 594. A total of 2200 x 1125 at 5994 is 148.35 and is reported as 148.
  return static_cast<int>(n_h_total * n_v_total * n_rate / 100000000ull);
}

void log_totals(const cea861_dtd_t& st_dtd) {
  // The total is derived as active plus blanking, for example 3840 + 560 = 4400; the bandwidth and
  // the converted timing use the same sum.
  LOGI(LOG_CENTRAL_CTRL, "n_h_total :%d", st_dtd.HorizActivePixels + st_dtd.HorizBlankingPixels);
  LOGI(LOG_CENTRAL_CTRL, "n_v_total :%d", st_dtd.VertActiveLines + st_dtd.VertBlankingLines);
  LOGI(LOG_CENTRAL_CTRL, "n_h_display :%d", st_dtd.HorizActivePixels);
  LOGI(LOG_CENTRAL_CTRL, "n_v_display :%d", st_dtd.VertActiveLines);
}

// {"data": p_data, "code", "message": "ok"}, logged.
int timing_reply(mio_json* p_data, int n_code, std::string& str_reply) {
  // The length before this reply is added, so that the log starts at the reply and not at text
  // str_reply already held.
  const size_t n_at = str_reply.size();
  // The temporary pointer takes p_data, so a caller must not touch the array after this call. Null
  // is allowed and is what callers pass when the array could not be created.
  reply_data(mio_json_ptr(p_data), n_code, str_reply, "{\"code\":-5,\"message\":\"ok\"}");
  LOGI(LOG_CENTRAL_CTRL, "data: \n %s", str_reply.c_str() + n_at);
  // Runs after the statement that owned the data array, so its nodes are already freed here.
  heap_trim();
  return n_code;
}

// One check: each element checked by need(), added to the request by
// add(); the SDK's answer entry i reported for element i with the
// bandwidth from bandwidth(), clamped by the table.
template <typename Request, size_t N, typename Need, typename Add, typename Bandwidth>
int timing_check(const std::string& str_body, std::string& str_reply, Socket_Tag e_tag, const clamp_t (&arr_clamps)[N],
                 Need need, Add add, Bandwidth bandwidth) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
  mio_json* p_data = mio_json_createarray();
  if (p_data == nullptr) return timing_reply(nullptr, -5, str_reply);
  // These point into the tree of p_body, which therefore has to live until the last answer entry
  // is built.
  std::vector<const mio_json*> v_items;
  int n_code = mio_json_isarray(p_body.get()) ? 0 : -5;
  // Every element is checked before anything is sent, so one bad element refuses the whole list.
  // The child pointer is read only when the body is an array, which also covers a body that did
  // not parse.
  for (const mio_json* p_item = n_code == 0 ? p_body->child : nullptr; p_item != nullptr; p_item = p_item->next) {
    if (!need(p_item)) {
      n_code = -5;
      break;
    }
    v_items.push_back(p_item);
  }
  if (n_code != 0) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", n_code);
    return timing_reply(p_data, n_code, str_reply);
  }
  // An empty array gets this far too and sends a request without elements.
  Request st_req;
  // Elements must be added in list order, because the index is the only link between an answer
  // entry and its element.
  for (const mio_json* p_item : v_items) add(&st_req, p_item);
  std::string str_answer;
  const int32_t n_ret = sdk_request(st_req, e_tag, &str_answer);
  LOGI(LOG_CENTRAL_CTRL, "n_ret %d\n", n_ret);
  // A negative result is the SDK's failure and goes to the client as the code, with an empty data
  // array. Otherwise it is the length of the answer in bytes; at 0 the parsed message has no
  // entries and the reply is an empty list with code 0.
  if (n_ret < 0) return timing_reply(p_data, n_ret, str_reply);
  EvaluationRespPb st_resp;
  st_resp.ParseFromArray(str_answer.data(), n_ret);
  for (int i = 0; i < st_resp.arr_size(); ++i) {
    // More answers than elements is an error, but the entries built so far still go out with the
    // code. Fewer answers just give a shorter list.
    if (static_cast<size_t>(i) >= v_items.size()) {
      n_code = -5;
      LOGE(LOG_CENTRAL_CTRL, "error code %d", n_code);
      break;
    }
    const mio_json* p_item = v_items[i];
    // The tag and the interface id come from the request; the answer entry is read only for the
    // two bounds.
    const int n_tag = mio_json_getobjectitemint(p_item, "tagName");
    uint32_t n_min = st_resp.arr(i).tagvaluemin();
    uint32_t n_max = st_resp.arr(i).tagvaluemax();
    clamp(arr_clamps, n_tag, &n_min, &n_max);
    mio_json* p_entry = mio_json_createobject();
    mio_json* p_enum = mio_json_createarray();
    if (p_entry == nullptr || p_enum == nullptr) {
      mio_json_delete(p_entry);
      mio_json_delete(p_enum);
      n_code = -5;
      break;
    }
    mio_json_additemtoobject(p_entry, "interfaceId", mio_json_createnumber(mio_json_getobjectitemint(p_item, "interfaceId")));
    mio_json_additemtoobject(p_entry, "tagName", mio_json_createnumber(n_tag));
    mio_json_additemtoobject(p_entry, "tagValueMax", mio_json_createnumber(n_max));
    mio_json_additemtoobject(p_entry, "tagValueMin", mio_json_createnumber(n_min));
    mio_json_additemtoobject(p_entry, "maxBandwidth", mio_json_createnumber(EVAL_MAX_BANDWIDTH_MHZ));
    mio_json_additemtoobject(p_entry, "currentBandwidth", mio_json_createnumber(bandwidth(p_item)));
    // Nothing is put into this array, so the client receives an empty list.
    mio_json_additemtoobject(p_entry, "tagValueEnum", p_enum);
    if (mio_json_additemtoarray(p_data, p_entry) != 0) {
      mio_json_delete(p_entry);
      n_code = -5;
      break;
    }
  }
  // Frees the request tree before timing_reply runs heap_trim. Neither v_items nor p_item may be
  // used after this.
  p_body.reset();
  timing_reply(p_data, n_code, str_reply);
  // On success the caller gets the SDK's byte count, not 0, although the reply itself carries code
  // 0.
  return n_code < 0 ? n_code : n_ret;
}

}  // namespace

int get_timing_func(uint32_t n_width, uint32_t n_height, uint32_t n_frame, cea861_dtd_t* p_dtd) {
  if (p_dtd == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -1);
    return -1;
  }
  // Dividing by 100.0 keeps the fraction: 5994 becomes 59.94, where an integer division would give
  // 59.
  const float f_refresh = static_cast<float>(n_frame / 100.0);
  // Only the low 16 bits of each size reach the library, so a width of 70000 would be computed as
  // 4464.
  const ResT_RET_t e_ret =
      ResT_calDTD_by_model_constraint(EN_AUTO, p_dtd, static_cast<uint16_t>(n_width & 0xFFFF),
                                      static_cast<uint16_t>(n_height & 0xFFFF), f_refresh, TIMING_MODEL_CONSTRAINT);
  // Every refusal by the library becomes the one code -20, so callers can only tell success from
  // failure.
  return e_ret == ResT_OK ? 0 : -20;
}

// Checks thumb timings, which hold just size and rate. Only the presence of the "thumbTiming"
// object is tested; its numbers go to the SDK as they are.
int Interface::post_thumbtiming_check(const std::string& str_body, std::string& str_reply) {
  return timing_check<ThumbTimingEvaluationPb>(
      str_body, str_reply, SOCKET_INTERFACE_GET_THUMB_TIMING_LIMIT, kThumbClamps,
      [](const mio_json* p_item) { return mio_json_isobject(mio_json_getobjectitem(p_item, "thumbTiming")); },
      [](ThumbTimingEvaluationPb* p_req, const mio_json* p_item) {
        const mio_json* p_t = mio_json_getobjectitem(p_item, "thumbTiming");
        ThumbTimingEvaluation* p_e = p_req->add_thumbtimingevaluations();
        p_e->set_tagname(static_cast<thumbTagNameEnum>(mio_json_getobjectitemint(p_item, "tagName")));
        ThumbTiming* p_timing = p_e->mutable_thumbtiming();
        p_timing->set_interlaced(num(p_t, "interlaced"));
        p_timing->set_frame(num(p_t, "frame"));
        p_timing->set_width(num(p_t, "width"));
        p_timing->set_height(num(p_t, "height"));
        // The range is asked for 8-bit RGB 4:4:4 whatever the element holds, within the fixed
        // bandwidth bounds.
        p_e->set_colorspace(COLOR_RGB444);
        p_e->set_colordepth(COLOR_DEPTH8);
        p_e->set_thumbminbandwidth(EVAL_MIN_BANDWIDTH_HZ);
        p_e->set_thumbmaxbandwidth(EVAL_MAX_BANDWIDTH_HZ);
        p_e->set_ignorecolordepth(1);
      },
      [](const mio_json* p_item) {
        // A thumb timing has no totals, so the library must work out the blanking before the
        // bandwidth can be computed.
        const mio_json* p_t = mio_json_getobjectitem(p_item, "thumbTiming");
        cea861_dtd_t st_dtd;
        memset(&st_dtd, 0, sizeof(st_dtd));
        if (get_timing_func(num(p_t, "width"), num(p_t, "height"), num(p_t, "frame"), &st_dtd) != 0) {
          LOGE(LOG_CENTRAL_CTRL, "get_timing_func error");
          // A format the library refuses shows a current bandwidth of 0; its entry still carries
          // the clamped range from the SDK.
          return 0;
        }
        log_totals(st_dtd);
        return bandwidth_mhz(st_dtd.HorizActivePixels + st_dtd.HorizBlankingPixels,
                             st_dtd.VertActiveLines + st_dtd.VertBlankingLines, num(p_t, "frame"));
      });
}

// Checks detailed timings, whose totals are in the request, so the bandwidth needs no timing
// library.
int Interface::post_timing_check(const std::string& str_body, std::string& str_reply) {
  return timing_check<TimingEvaluationPb>(
      str_body, str_reply, SOCKET_INTERFACE_GET_ADV_TIMING_LIMIT, kTimingClamps,
      [](const mio_json* p_item) {
        const mio_json* p_t = mio_json_getobjectitem(p_item, "timing");
        // Both axes are tested here because the two functions below read them without a further
        // test.
        return mio_json_isobject(p_t) && mio_json_isobject(mio_json_getobjectitem(p_t, "horizontal")) &&
               mio_json_isobject(mio_json_getobjectitem(p_t, "vertical"));
      },
      [](TimingEvaluationPb* p_req, const mio_json* p_item) {
        const mio_json* p_t = mio_json_getobjectitem(p_item, "timing");
        const mio_json* p_h = mio_json_getobjectitem(p_t, "horizontal");
        const mio_json* p_v = mio_json_getobjectitem(p_t, "vertical");
        TimingEvaluation* p_e = p_req->add_timingevaluations();
        p_e->set_tagname(static_cast<timingTagNameEnum>(mio_json_getobjectitemint(p_item, "tagName")));
        Timing* p_timing = p_e->mutable_timing();
        p_timing->set_interlaced(num(p_t, "interlaced"));
        p_timing->set_refresh(num(p_t, "refresh"));
        copy_axis(p_timing->mutable_horizontal(), p_h);
        copy_axis(p_timing->mutable_vertical(), p_v);
        p_e->set_colorspace(COLOR_RGB444);
        p_e->set_colordepth(COLOR_DEPTH8);
        p_e->set_minbandwidth(EVAL_MIN_BANDWIDTH_HZ);
        p_e->set_maxbandwidth(EVAL_MAX_BANDWIDTH_HZ);
        p_e->set_ignorecolordepth(1);
      },
      [](const mio_json* p_item) {
        const mio_json* p_t = mio_json_getobjectitem(p_item, "timing");
        return bandwidth_mhz(num(mio_json_getobjectitem(p_t, "horizontal"), "totalTime"),
                             num(mio_json_getobjectitem(p_t, "vertical"), "totalTime"), num(p_t, "refresh"));
      });
}

// Unlike the checks, this converts while it walks: an element that is no object ends the walk with
// -5, but the timings already converted stay in the reply.
int Interface::post_thumbtiming_convert_timing(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
  mio_json* p_data = mio_json_createarray();
  if (p_data == nullptr) return timing_reply(nullptr, -5, str_reply);
  int n_code = mio_json_isarray(p_body.get()) ? 0 : -5;
  for (const mio_json* p_item = n_code == 0 ? p_body->child : nullptr; p_item != nullptr && n_code == 0;
       p_item = p_item->next) {
    if (!mio_json_isobject(p_item)) {
      n_code = -5;
      break;
    }
    const uint32_t n_frame = num(p_item, "frame");
    cea861_dtd_t st_dtd;
    memset(&st_dtd, 0, sizeof(st_dtd));
    if (get_timing_func(num(p_item, "width"), num(p_item, "height"), n_frame, &st_dtd) != 0) {
      LOGE(LOG_CENTRAL_CTRL, "get_timing_func error");
      // A refused format is left out without an error, so the reply can be shorter than the
      // request and clients must match entries by "interfaceId", not by position.
      continue;
    }
    log_totals(st_dtd);
    // Same order as AXIS_KEYS. The sync polarity is a fixed 1 and is not read from the descriptor.
    const uint32_t arr_h[] = {st_dtd.HorizActivePixels, st_dtd.HorizSyncOffset, st_dtd.HorizSyncPulseWidth, 1,
                              static_cast<uint32_t>(st_dtd.HorizActivePixels + st_dtd.HorizBlankingPixels)};
    const uint32_t arr_v[] = {st_dtd.VertActiveLines, st_dtd.VertSyncOffset, st_dtd.VertSyncPulseWidth, 1,
                              static_cast<uint32_t>(st_dtd.VertActiveLines + st_dtd.VertBlankingLines)};
    mio_json* p_entry = mio_json_createobject();
    mio_json* p_h = mio_json_createobject();
    mio_json* p_v = mio_json_createobject();
    // The three objects are not linked yet, so each is freed separately.
    if (p_entry == nullptr || p_h == nullptr || p_v == nullptr) {
      mio_json_delete(p_entry);
      mio_json_delete(p_h);
      mio_json_delete(p_v);
      n_code = -5;
      break;
    }
    for (size_t k = 0; k < 5; ++k) {
      mio_json_additemtoobject(p_h, AXIS_KEYS[k], mio_json_createnumber(arr_h[k]));
      mio_json_additemtoobject(p_v, AXIS_KEYS[k], mio_json_createnumber(arr_v[k]));
    }
    mio_json_additemtoobject(p_entry, "interfaceId", mio_json_createnumber(mio_json_getobjectitemint(p_item, "interfaceId")));
    mio_json_additemtoobject(p_entry, "interlaced", mio_json_createnumber(mio_json_getobjectitemint(p_item, "interlaced")));
    mio_json_additemtoobject(p_entry, "refresh", mio_json_createnumber(n_frame));
    // Once added, the axes belong to the entry and are freed with it.
    mio_json_additemtoobject(p_entry, "horizontal", p_h);
    mio_json_additemtoobject(p_entry, "vertical", p_v);
    if (mio_json_additemtoarray(p_data, p_entry) != 0) {
      mio_json_delete(p_entry);
      // The loop condition sees this code and ends the walk.
      n_code = -5;
    }
  }
  if (n_code != 0) LOGE(LOG_CENTRAL_CTRL, "error code %d", n_code);
  p_body.reset();
  // Returns 0 on success, where the two checks return a byte count.
  return timing_reply(p_data, n_code, str_reply);
}
