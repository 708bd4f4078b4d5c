// Video splicer requests built and replies parsed per second through the
// driver's data-driven builder and parser (preset play W0605, the text
// overlay W040C, a whole screen detail R0401), beside plain cJSON doing the
// same trees: a copy of the request tree printed, the reply parsed and its
// tree copied into a result. The log is the service's at its shipped level.
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <list>
#include <string>

#include "bench_log.h"
#include "mio_json.h"
#include "order/splice_device.h"

namespace {

const char* const kPresetParams = R"([{"val":1},{"val":2},{"val":3}])";
const char* const kPresetRequest = R"([{"cmd":"W0605","deviceId":1,"screenId":2,"presetId":3}])";

// The overlay's 33 parameters in taking order, and the request they make.
std::string text_osd_params() {
  mio_json_ptr a(cJSON_CreateArray());
  for (int i = 0; i < 33; ++i) {
    cJSON* o = cJSON_CreateObject();
    if (i == 9)
      cJSON_AddStringToObject(o, "val", "Hello");
    else if (i == 28)
      cJSON_AddStringToObject(o, "val", "bg.png");
    else
      cJSON_AddNumberToObject(o, "val", i == 7 ? 1920 : i == 8 ? 1080 : i == 31 ? 800 : i == 32 ? 600 : 100 + i);
    cJSON_AddItemToArray(a.get(), o);
  }
  mio_json_text t(cJSON_PrintUnformatted(a.get()));
  return t.get();
}
const char* const kTextOsdRequest =
    R"([{"cmd":"W040C","screenId":100,"deviceId":101,"type":102,"isJudge":103,"enable":104,"x":105,"y":106,)"
    R"("width":1920,"height":1080,"words":{"chars":"Hello","font":110,"fontPercent":111,"scroll":112,)"
    R"("speed":113,"direction":114,"aligned":115,"space":116,"backgroundEnable":117,"backgroundType":118,)"
    R"("fontColor":{"A":119,"R":120,"G":121,"B":122},"backgroundColor":{"A":123,"R":124,"G":125,"B":126},)"
    R"("backgroundImage":{"opacity":127,"file":{"fileName":"bg.png","fileLength":129,"hashSum":130,)"
    R"("width":800,"height":600}}}}])";

const char* const kScreenReply =
    R"([{"ack":"Ok","cmd":"R0401","deviceId":0,"screenId":3,"Freeze":{"enable":0},"Ftb":{"enable":1},)"
    R"("Bkg":{"enable":0,"bkgId":2},"OsdImage":{"enable":0},"Osd":{"enable":0},"screen3D":{"enable":0},)"
    R"("screenHDR":{"hdrEn":0},"brightness":100,"outputMode":{"size":{"width":3840,"height":2160},)"
    R"("rect":{"x":0,"y":0,"width":3840,"height":2160}},"layers":[{"layerId":1},{"layerId":2}]}])";

void run_build(benchmark::State& state, uint32_t n_type, uint32_t n_id, const std::string& params,
               const char* want) {
  bench::log_to_file_once();
  mio_json_ptr p_params(cJSON_Parse(params.c_str()));
  for (auto _ : state) {
    send_pack_data_t p;
    p.n_cmd_type = n_type;
    p.n_cmd_id = n_id;
    if (get_data_process_func_splice(&p, p_params.get()) != 0 || p.str_data_buf != want) {
      state.SkipWithError("the builder made another request");
      break;
    }
    benchmark::DoNotOptimize(p.str_data_buf.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The floor: the same request tree copied and printed.
void run_build_floor(benchmark::State& state, const char* want) {
  mio_json_ptr p_tree(cJSON_Parse(want));
  for (auto _ : state) {
    mio_json_ptr p_copy(cJSON_Duplicate(p_tree.get(), 1));
    mio_json_text t(cJSON_PrintUnformatted(p_copy.get()));
    benchmark::DoNotOptimize(t.get());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_BuildPresetPlay(benchmark::State& s) { run_build(s, 3, 0, kPresetParams, kPresetRequest); }
void BM_BuildPresetPlayFloor(benchmark::State& s) { run_build_floor(s, kPresetRequest); }
void BM_BuildTextOverlay(benchmark::State& s) { run_build(s, 4, 6, text_osd_params(), kTextOsdRequest); }
void BM_BuildTextOverlayFloor(benchmark::State& s) { run_build_floor(s, kTextOsdRequest); }
BENCHMARK(BM_BuildPresetPlay);
BENCHMARK(BM_BuildPresetPlayFloor);
BENCHMARK(BM_BuildTextOverlay);
BENCHMARK(BM_BuildTextOverlayFloor);

// The screen detail reply parsed into its result list by the driver.
void BM_ParseScreenDetail(benchmark::State& state) {
  bench::log_to_file_once();
  std::list<send_pack_data_t> sent(1);
  std::list<unpack_pack_data_t> got(1);
  got.front().str_data_buf = kScreenReply;
  got.front().n_pack_len = static_cast<uint32_t>(got.front().str_data_buf.size());
  for (auto _ : state) {
    sent.front().e_result = PACK_MATCH_WAIT;
    if (splice_unpack_get_screen_detail_info_func_default(sent.begin(), got.begin()) != 0 ||
        sent.front().e_result != PACK_MATCH_SUCCEES) {
      state.SkipWithError("the reply was not taken");
      break;
    }
    cJSON_Delete(sent.front().p_result_data);
    sent.front().p_result_data = nullptr;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseScreenDetail);

// The floor: the reply parsed and its tree copied into a one-item list.
void BM_ParseScreenDetailFloor(benchmark::State& state) {
  for (auto _ : state) {
    mio_json_ptr p_reply(cJSON_Parse(kScreenReply));
    mio_json_ptr p_list(cJSON_CreateArray());
    cJSON* p_item = cJSON_CreateObject();
    cJSON_AddItemToObject(p_item, "val", cJSON_Duplicate(p_reply.get(), 1));
    cJSON_AddItemToArray(p_list.get(), p_item);
    benchmark::DoNotOptimize(p_list.get());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseScreenDetailFloor);

}  // namespace
