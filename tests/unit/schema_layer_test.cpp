// Layer schema: wire vectors, class behaviour and the shape of the file
// descriptor, against tables written from the schema description.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kpx_layer.pb.h"
#include "support/schema_support.h"

namespace {

using namespace schema_test;
using FD = google::protobuf::FieldDescriptor;

// Declaration order of the 99 messages.
const std::vector<const char*> kLayerMessages = {
    // screens and presets
    "ScreenInfoPb", "ApiImagePausePb", "ApiImagePlayPb", "ScreenFreezePb", "ApiScreenFreezePb",
    "LayerIdInfoPb", "ScreenTakeInfoPb", "ApiScreenTakePb", "ScreenTabrInfoPb", "ApiScreenTbarPb",
    "PresetLoadEffectPb", "SinglePresetLoadPb", "ApiPresetLoadPb",
    // layer records
    "InterfaceInfoPb", "LayerHandleInfoPb", "LayerGeneralInfoPb", "LayerSourceInfoPb",
    "LayerCutCurveInfoPb", "LayerCutCurvePb", "ApiLayerCutCurvePb", "LayerMaskInfoPb",
    "LayerTestColorInfoPb", "ColorInfoPb", "LayerShadowInfoPb", "LayerShadowInfo",
    "ApiLayerShadowPb", "LayerBorderInfoPb", "LayerBorderInfo", "ApiLayerBorderPb",
    // full layer record
    "SpecialIcon", "LayerUmdInfoPb", "LayerCutoutInfoPb", "ImageQualityEnhanceInfo",
    "LayerCloneInfo", "LayerMvrInfo", "LayerDetailInfoPb", "LayerInfoPb",
    // property edits
    "LayerMovePb", "ApiLayerMovePb", "LayerScalePb", "ApiLayerScalePb", "LayerZorderPb",
    "ApiLayerZorderPb", "ApiLayerQualityPb", "ApiLayerMaskPb", "ApiLayerTestPatternPb",
    "ApiLayerOpacityPb", "ApiLayerUmdPb", "ApiLayerCutoutPb", "ApiLayerEnhancePb", "ApiLayerClonePb",
    // lifecycle
    "ApiLayerCreatePb", "LayerResultInfoPb", "ApiLayerResultInfoPb", "ApiLayerShowPb",
    "LayerFreezePb", "ApiLayerFreezePb", "ApiLayerDeletePb", "ApiBorderFlashInfoPb", "ApiBorderFlashPb",
    // playback
    "playbacklayer", "playbackscreen", "ApiSetPlayBackLayerPb", "playbackctl",
    "ApiSetPlayBackCtlPb", "ApiGetPlayBackUrlPb", "playbackurl", "ApiPlayBackUrlPb",
    // clock, audio, MVR, backup
    "ApiSetClockLayerPb", "ApiLayerSetAudioPb", "MvrZorderPb", "ApiGetMvrZorderPb",
    "LayerBackupPb", "ApiSetLayerBackupPb", "MvrUMDPb", "ApiSetMvrUMDPb",
    // source switch, display output
    "LayerSwitchSourceInfoPb", "ApiLayerSourcePb", "DisplayOutputInfoPb", "ApiDisplayOutputPb",
    // resource use, special states, time stamps
    "ApiLayerUsedMainInfoPb", "LayerUsedMainInfoPb", "LayerUsedMainDetailInfoPb",
    "ApiLayerSpecialInfoPb", "LayerSpecialInfoPb", "LayerSepcialDetailInfoPb", "ApiTimeStampUpdatePb",
    // mosaics
    "MosaicParaPb", "ApiMosaicParaPb",
    // keyframes, with the keyframe path and the output display switch among them
    "ApiKeyframeLayerInfoPb", "KeyframePathPb", "KeyframeFilePb", "ApiKeyframeCreatePb",
    "KeyframeStopReturnPb", "ApiKeyframeStopReturnPb", "SetOutputDisplaySwitch",
    "ApiSetOutputDisplaySwitch", "LayerKeyframePb", "ApiLayerKeyframePb",
};

const std::vector<FieldRow> kLayerFields = {
    {"ScreenInfoPb", "interface", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "ApiInterfaceIndexPb"},
    {"ApiImagePausePb", "screen", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ScreenInfoPb"},
    {"ApiImagePlayPb", "screen", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ScreenInfoPb"},
    {"ScreenFreezePb", "screen", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ScreenInfoPb"},
    {"ScreenFreezePb", "enable", 2, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"ScreenFreezePb", "arr_handle", 3, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerHandleInfoPb"},
    {"ScreenFreezePb", "scene_type", 4, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "ScreenSceneTypeEnum"},
    {"ApiScreenFreezePb", "arr", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "ScreenFreezePb"},
    {"LayerIdInfoPb", "source_id", 1, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerIdInfoPb", "copy_id", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerIdInfoPb", "keyframe_layer", 3, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"LayerIdInfoPb", "keyframe_path", 4, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "KeyframePathPb"},
    {"LayerIdInfoPb", "keyframe_id", 5, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ScreenTakeInfoPb", "interface", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "ApiInterfaceIndexPb"},
    {"ScreenTakeInfoPb", "time", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ScreenTakeInfoPb", "direction", 3, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "ScreenTakeDirTypeEnum"},
    {"ScreenTakeInfoPb", "type", 4, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "ScreenTakeTypeEnum"},
    {"ScreenTakeInfoPb", "swap", 5, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"ScreenTakeInfoPb", "id", 6, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerIdInfoPb"},
    {"ScreenTakeInfoPb", "status", 7, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiScreenTakePb", "take", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ScreenTakeInfoPb"},
    {"ScreenTabrInfoPb", "interface", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "ApiInterfaceIndexPb"},
    {"ScreenTabrInfoPb", "percent", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ScreenTabrInfoPb", "swap", 3, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"ScreenTabrInfoPb", "id", 4, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerIdInfoPb"},
    {"ApiScreenTbarPb", "tabr", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ScreenTabrInfoPb"},
    {"PresetLoadEffectPb", "time", 1, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"PresetLoadEffectPb", "type", 2, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "ScreenTakeTypeEnum"},
    {"SinglePresetLoadPb", "interface", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "ApiInterfaceIndexPb"},
    {"SinglePresetLoadPb", "effect", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PresetLoadEffectPb"},
    {"SinglePresetLoadPb", "layer_create_info", 3, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerInfoPb"},
    {"SinglePresetLoadPb", "layer_delete_handle", 4, FD::TYPE_UINT32, FD::LABEL_REPEATED, ""},
    {"ApiPresetLoadPb", "preset", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "SinglePresetLoadPb"},
    {"InterfaceInfoPb", "interface", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ApiInterfaceIndexPb"},
    {"InterfaceInfoPb", "pos", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"InterfaceInfoPb", "crop", 3, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"InterfaceInfoPb", "capacity", 4, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "InterfaceCapacityMode"},
    {"LayerHandleInfoPb", "handle", 1, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerHandleInfoPb", "correlation_handle", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerGeneralInfoPb", "monoc_hrome", 1, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"LayerGeneralInfoPb", "inverse", 2, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"LayerGeneralInfoPb", "flip_type", 3, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "LayerFlipTypeEnum"},
    {"LayerSourceInfoPb", "interface", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ApiInterfaceIndexPb"},
    {"LayerSourceInfoPb", "type", 2, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "LayerSourceTypeEnum"},
    {"LayerSourceInfoPb", "input", 3, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"LayerSourceInfoPb", "crop", 4, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"LayerSourceInfoPb", "ipc_url", 5, FD::TYPE_STRING, FD::LABEL_OPTIONAL, ""},
    {"LayerSourceInfoPb", "capacity", 6, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "InterfaceCapacityMode"},
    {"LayerSourceInfoPb", "pic_id", 7, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerSourceInfoPb", "hdr_flag", 8, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerSourceInfoPb", "stable", 9, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"LayerCutCurveInfoPb", "in_cut_alpha_start_x", 1, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerCutCurveInfoPb", "in_cut_alpha_start_y", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerCutCurveInfoPb", "in_cut_alpha_end_x", 3, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerCutCurveInfoPb", "in_cut_alpha_end_y", 4, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerCutCurvePb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"LayerCutCurvePb", "cut_curve", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerCutCurveInfoPb"},
    {"ApiLayerCutCurvePb", "arr_cut_curve", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerCutCurvePb"},
    {"LayerMaskInfoPb", "enable", 1, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"LayerMaskInfoPb", "left", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerMaskInfoPb", "right", 3, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerMaskInfoPb", "top", 4, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerMaskInfoPb", "bottom", 5, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerTestColorInfoPb", "enable", 1, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"LayerTestColorInfoPb", "r", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerTestColorInfoPb", "g", 3, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerTestColorInfoPb", "b", 4, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ColorInfoPb", "r", 1, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ColorInfoPb", "g", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ColorInfoPb", "b", 3, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ColorInfoPb", "opacity", 4, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerShadowInfoPb", "enable", 1, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"LayerShadowInfoPb", "feather", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerShadowInfoPb", "pos", 3, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"LayerShadowInfoPb", "color", 4, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ColorInfoPb"},
    {"LayerShadowInfo", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"LayerShadowInfo", "shadow_info", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerShadowInfoPb"},
    {"LayerShadowInfo", "zorder", 3, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiLayerShadowPb", "interface_arr", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "InterfaceInfoPb"},
    {"ApiLayerShadowPb", "arr_shadow", 2, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerShadowInfo"},
    {"LayerBorderInfoPb", "enable", 1, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"LayerBorderInfoPb", "type", 2, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "LayerBorderTypeEnum"},
    {"LayerBorderInfoPb", "h_width", 3, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerBorderInfoPb", "v_width", 4, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerBorderInfoPb", "color", 5, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ColorInfoPb"},
    {"LayerBorderInfo", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"LayerBorderInfo", "border_info", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerBorderInfoPb"},
    {"LayerBorderInfo", "zorder", 3, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiLayerBorderPb", "interface_arr", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "InterfaceInfoPb"},
    {"ApiLayerBorderPb", "arr_border", 2, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerBorderInfo"},
    {"SpecialIcon", "enable", 1, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"SpecialIcon", "type", 2, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "LayerUmdSpecialTypeEnum"},
    {"SpecialIcon", "pos", 3, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"LayerUmdInfoPb", "type", 1, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "LayerUmdTypeEnum"},
    {"LayerUmdInfoPb", "enable", 2, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"LayerUmdInfoPb", "umdlicon", 3, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "SpecialIcon"},
    {"LayerUmdInfoPb", "foreground", 4, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ColorInfoPb"},
    {"LayerUmdInfoPb", "background", 5, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ColorInfoPb"},
    {"LayerUmdInfoPb", "pos", 6, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"LayerUmdInfoPb", "display_str", 7, FD::TYPE_STRING, FD::LABEL_OPTIONAL, ""},
    {"LayerUmdInfoPb", "font_size", 8, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerCutoutInfoPb", "cutoutType", 1, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerCutoutInfoPb", "enable", 2, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"LayerCutoutInfoPb", "brightness", 3, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "BrghtnessCutoutPb"},
    {"LayerCutoutInfoPb", "hue", 4, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "HueCutoutPb"},
    {"LayerCutoutInfoPb", "smart", 5, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "SmartCutoutPb"},
    {"ImageQualityEnhanceInfo", "enable", 1, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"ImageQualityEnhanceInfo", "level", 2, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "LayerEnhanceLevelEnum"},
    {"ImageQualityEnhanceInfo", "mode", 3, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "LayerEnhanceModeEnum"},
    {"LayerCloneInfo", "enable", 1, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"LayerCloneInfo", "mode", 2, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "LayerCloneModeEnum"},
    {"LayerCloneInfo", "pos", 3, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"LayerMvrInfo", "enable", 1, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"LayerMvrInfo", "hdcp_en", 2, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"LayerDetailInfoPb", "layer_type", 1, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "LayerTypeEnum"},
    {"LayerDetailInfoPb", "zorder", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerDetailInfoPb", "scene_type", 3, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "LayerSceneTypeEnum"},
    {"LayerDetailInfoPb", "general", 4, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerGeneralInfoPb"},
    {"LayerDetailInfoPb", "layer_pos", 5, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"LayerDetailInfoPb", "mask", 6, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerMaskInfoPb"},
    {"LayerDetailInfoPb", "test_color", 7, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerTestColorInfoPb"},
    {"LayerDetailInfoPb", "opacity", 8, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerDetailInfoPb", "shadow", 9, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerShadowInfoPb"},
    {"LayerDetailInfoPb", "border", 10, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerBorderInfoPb"},
    {"LayerDetailInfoPb", "umdborder", 11, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerBorderInfoPb"},
    {"LayerDetailInfoPb", "umd", 12, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerUmdInfoPb"},
    {"LayerDetailInfoPb", "quality", 13, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ImageQualityPb"},
    {"LayerDetailInfoPb", "cutout", 14, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerCutoutInfoPb"},
    {"LayerDetailInfoPb", "enhance", 15, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ImageQualityEnhanceInfo"},
    {"LayerDetailInfoPb", "clone", 16, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerCloneInfo"},
    {"LayerDetailInfoPb", "mvr", 17, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerMvrInfo"},
    {"LayerDetailInfoPb", "freeze_flg", 18, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerDetailInfoPb", "cut_curve", 19, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerCutCurveInfoPb"},
    {"LayerDetailInfoPb", "keyframe_layer", 20, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"LayerDetailInfoPb", "preset_freeze", 21, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"LayerDetailInfoPb", "keyframe_path", 22, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "KeyframePathPb"},
    {"LayerInfoPb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"LayerInfoPb", "source_arr", 2, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerSourceInfoPb"},
    {"LayerInfoPb", "interface_arr", 3, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "InterfaceInfoPb"},
    {"LayerInfoPb", "layer_arr", 4, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerDetailInfoPb"},
    {"KeyframePathPb", "frame_rate", 1, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"KeyframePathPb", "filepath", 2, FD::TYPE_STRING, FD::LABEL_OPTIONAL, ""},
    {"LayerMovePb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"LayerMovePb", "layer_pos", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"LayerMovePb", "mvr", 3, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerMvrInfo"},
    {"LayerMovePb", "freeze_flg", 4, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiLayerMovePb", "interface_arr", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "InterfaceInfoPb"},
    {"ApiLayerMovePb", "arr_move", 2, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerMovePb"},
    {"LayerScalePb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"LayerScalePb", "layer_pos", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"LayerScalePb", "mask", 3, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerMaskInfoPb"},
    {"LayerScalePb", "border", 4, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerBorderInfoPb"},
    {"LayerScalePb", "umdborder", 5, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerBorderInfoPb"},
    {"LayerScalePb", "umd", 6, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerUmdInfoPb"},
    {"LayerScalePb", "mvr", 7, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerMvrInfo"},
    {"ApiLayerScalePb", "interface_arr", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "InterfaceInfoPb"},
    {"ApiLayerScalePb", "arr_scale", 2, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerScalePb"},
    {"LayerZorderPb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"LayerZorderPb", "zorder", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiLayerZorderPb", "arr_zorder", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerZorderPb"},
    {"ApiLayerQualityPb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"ApiLayerQualityPb", "quality", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ImageQualityPb"},
    {"ApiLayerMaskPb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"ApiLayerMaskPb", "mask", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerMaskInfoPb"},
    {"ApiLayerTestPatternPb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"ApiLayerTestPatternPb", "test_color", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerTestColorInfoPb"},
    {"ApiLayerOpacityPb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"ApiLayerOpacityPb", "Opacity", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiLayerUmdPb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"ApiLayerUmdPb", "umd", 2, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerUmdInfoPb"},
    {"ApiLayerCutoutPb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"ApiLayerCutoutPb", "cutout", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerCutoutInfoPb"},
    {"ApiLayerEnhancePb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"ApiLayerEnhancePb", "enhance", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ImageQualityEnhanceInfo"},
    {"ApiLayerClonePb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"ApiLayerClonePb", "clone", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerCloneInfo"},
    {"ApiLayerCreatePb", "layer_info", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerInfoPb"},
    {"LayerResultInfoPb", "handle", 1, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerResultInfoPb", "return_value", 2, FD::TYPE_INT32, FD::LABEL_OPTIONAL, ""},
    {"ApiLayerResultInfoPb", "result_arr", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerResultInfoPb"},
    {"ApiLayerShowPb", "layer_handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"LayerFreezePb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"LayerFreezePb", "enable", 2, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"ApiLayerFreezePb", "layer_freeze", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerFreezePb"},
    {"ApiLayerDeletePb", "layer_handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"ApiBorderFlashInfoPb", "arr", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "InterfaceInfoPb"},
    {"ApiBorderFlashInfoPb", "pos", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"ApiBorderFlashInfoPb", "enable", 3, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"ApiBorderFlashPb", "border", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ApiBorderFlashInfoPb"},
    {"playbacklayer", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"playbacklayer", "interface", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ApiInterfaceIndexPb"},
    {"playbacklayer", "type", 3, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "LayerSourceTypeEnum"},
    {"playbacklayer", "pos", 4, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"playbacklayer", "enable", 5, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"playbackscreen", "screenId", 1, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"playbackscreen", "arr", 2, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "playbacklayer"},
    {"ApiSetPlayBackLayerPb", "arr", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "playbackscreen"},
    {"playbackctl", "freq", 1, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"playbackctl", "screenId", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiSetPlayBackCtlPb", "arr", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "playbackctl"},
    {"ApiGetPlayBackUrlPb", "arr", 1, FD::TYPE_UINT32, FD::LABEL_REPEATED, ""},
    {"playbackurl", "screenId", 1, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"playbackurl", "url", 2, FD::TYPE_STRING, FD::LABEL_OPTIONAL, ""},
    {"ApiPlayBackUrlPb", "arr", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "playbackurl"},
    {"ApiSetClockLayerPb", "clock_kind", 1, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "ClockLayerKindEnum"},
    {"ApiSetClockLayerPb", "clock_type", 2, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "ClockLayerTypeEnum"},
    {"ApiLayerSetAudioPb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"ApiLayerSetAudioPb", "interface", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ApiInterfaceIndexPb"},
    {"ApiLayerSetAudioPb", "mode", 3, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "AudioMode"},
    {"ApiLayerSetAudioPb", "enable", 4, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"ApiLayerSetAudioPb", "volume", 5, FD::TYPE_INT32, FD::LABEL_OPTIONAL, ""},
    {"MvrZorderPb", "interface", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ApiInterfaceIndexPb"},
    {"MvrZorderPb", "zorder", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiGetMvrZorderPb", "arr", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "MvrZorderPb"},
    {"LayerBackupPb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"LayerBackupPb", "interface", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ApiInterfaceIndexPb"},
    {"LayerBackupPb", "enable", 3, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"ApiSetLayerBackupPb", "arr", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerBackupPb"},
    {"MvrUMDPb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"MvrUMDPb", "umd", 2, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerUmdInfoPb"},
    {"ApiSetMvrUMDPb", "arr", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "MvrUMDPb"},
    {"LayerSwitchSourceInfoPb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"LayerSwitchSourceInfoPb", "layer_type", 2, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "LayerTypeEnum"},
    {"LayerSwitchSourceInfoPb", "switch_type", 3, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "LayerSourceSwitchTypeEnum"},
    {"LayerSwitchSourceInfoPb", "arr_source", 4, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerSourceInfoPb"},
    {"LayerSwitchSourceInfoPb", "cutout", 5, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerCutoutInfoPb"},
    {"ApiLayerSourcePb", "arr_switch_source", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerSwitchSourceInfoPb"},
    {"DisplayOutputInfoPb", "interface", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ApiInterfaceIndexPb"},
    {"DisplayOutputInfoPb", "screen_index", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"DisplayOutputInfoPb", "n_x", 3, FD::TYPE_INT32, FD::LABEL_OPTIONAL, ""},
    {"DisplayOutputInfoPb", "n_y", 4, FD::TYPE_INT32, FD::LABEL_OPTIONAL, ""},
    {"DisplayOutputInfoPb", "n_width", 5, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"DisplayOutputInfoPb", "n_height", 6, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"DisplayOutputInfoPb", "n_order", 7, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"DisplayOutputInfoPb", "enable", 8, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"ApiDisplayOutputPb", "arr", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "DisplayOutputInfoPb"},
    {"SetOutputDisplaySwitch", "in_dex", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ApiInterfaceIndexPb"},
    {"SetOutputDisplaySwitch", "type", 2, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "LayerSourceTypeEnum"},
    {"SetOutputDisplaySwitch", "bkg_id", 3, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"SetOutputDisplaySwitch", "out_dex", 4, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ApiInterfaceIndexPb"},
    {"ApiSetOutputDisplaySwitch", "info", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "SetOutputDisplaySwitch"},
    {"ApiLayerUsedMainInfoPb", "arr", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerUsedMainInfoPb"},
    {"LayerUsedMainInfoPb", "interface", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "InterfaceInfoPb"},
    {"LayerUsedMainInfoPb", "used_main_detail", 2, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerUsedMainDetailInfoPb"},
    {"LayerUsedMainDetailInfoPb", "handle", 1, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"LayerUsedMainDetailInfoPb", "used_main_num", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiLayerSpecialInfoPb", "arr", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerSpecialInfoPb"},
    {"LayerSpecialInfoPb", "interface", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "InterfaceInfoPb"},
    {"LayerSpecialInfoPb", "detail_info", 2, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerSepcialDetailInfoPb"},
    {"LayerSepcialDetailInfoPb", "type", 1, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "LayerSpecialTypeEnum"},
    {"LayerSepcialDetailInfoPb", "handle", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiTimeStampUpdatePb", "time_s", 1, FD::TYPE_UINT64, FD::LABEL_OPTIONAL, ""},
    {"ApiTimeStampUpdatePb", "time_ns", 2, FD::TYPE_UINT64, FD::LABEL_OPTIONAL, ""},
    {"ApiTimeStampUpdatePb", "mode", 3, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiTimeStampUpdatePb", "func_tag", 4, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "TimeStampSpecialTypeEnum"},
    {"ApiKeyframeLayerInfoPb", "layer_create_info", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "ApiLayerCreatePb"},
    {"ApiKeyframeLayerInfoPb", "interface", 2, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "ApiInterfaceIndexPb"},
    {"ApiKeyframeLayerInfoPb", "start", 3, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"KeyframeFilePb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"KeyframeFilePb", "path", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "KeyframePathPb"},
    {"ApiKeyframeCreatePb", "arr_keyframe_file", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "KeyframeFilePb"},
    {"KeyframeStopReturnPb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"KeyframeStopReturnPb", "point_index", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiKeyframeStopReturnPb", "result_arr", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "KeyframeStopReturnPb"},
    {"ApiKeyframeStopReturnPb", "used_main_info", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ApiLayerUsedMainInfoPb"},
    {"LayerKeyframePb", "handle", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerHandleInfoPb"},
    {"LayerKeyframePb", "layer_pos", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"LayerKeyframePb", "mask", 3, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerMaskInfoPb"},
    {"LayerKeyframePb", "border", 4, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerBorderInfoPb"},
    {"LayerKeyframePb", "shadow", 5, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerShadowInfoPb"},
    {"LayerKeyframePb", "cutout", 6, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "LayerCutoutInfoPb"},
    {"LayerKeyframePb", "source_arr", 7, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerSourceInfoPb"},
    {"ApiLayerKeyframePb", "interface_arr", 1, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "InterfaceInfoPb"},
    {"ApiLayerKeyframePb", "keyframe_move", 2, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "LayerKeyframePb"},
    {"MosaicParaPb", "en", 1, FD::TYPE_BOOL, FD::LABEL_OPTIONAL, ""},
    {"MosaicParaPb", "interface", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ApiInterfaceIndexPb"},
    {"MosaicParaPb", "source_pos", 3, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"MosaicParaPb", "intercept_pos", 4, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"ApiMosaicParaPb", "interface", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ApiInterfaceIndexPb"},
    {"ApiMosaicParaPb", "preset_row", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiMosaicParaPb", "preset_col", 3, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiMosaicParaPb", "mosaic_mode", 4, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiMosaicParaPb", "Mosaic_para", 5, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "MosaicParaPb"},
};

const std::vector<EnumRow> kLayerEnums = {
    {"ScreenTakeDirTypeEnum", {{"SCREEN_TAKE_DIR_TYPE_PVW_PGM", 0}, {"SCREEN_TAKE_DIR_TYPE_PGM_PVW", 1}}},
    {"ScreenTakeTypeEnum", {{"SCREEN_TAKE_TYPE_CUT", 0}, {"SCREEN_TAKE_TYPE_FADE", 1}}},
    {"ScreenSceneTypeEnum", {{"SCREEN_SCENE_TYPE_PGM", 0}, {"SCREEN_SCENE_TYPE_PVW", 1}, {"SCREEN_SCENE_TYPE_PGM_PVW", 2}}},
    {"LayerTypeEnum", {{"LAYER_TYPE_NA", 0}, {"LAYER_TYPE_NARMOL", 2}, {"LAYER_AUX", 4}, {"LAYER_TYPE_MVR", 8}, {"LAYER_BKG", 16}, {"LAYER_LOGO", 32}, {"LAYER_CUT", 33}, {"LAYER_FILL", 34}}},
    {"LayerSceneTypeEnum", {{"LAYER_SCENE_TYPE_NA", 0}, {"LAYER_SCENE_TYPE_NEITHER", 1}, {"LAYER_SCENE_TYPE_PGM", 2}, {"LAYER_SCENE_TYPE_PVW", 4}}},
    {"LayerFlipTypeEnum", {{"LAYER_FLIP_TYPE_NARNOL", 0}, {"LAYER_FLIP_TYPE_HORIZONTAL", 1}, {"LAYER_FLIP_TYPE_VERTICAL", 2}, {"LAYER_FLIP_TYPE_IMAGE", 3}}},
    {"LayerSourceTypeEnum", {{"LAYER_SOURCE_TYPE_EMPTY", 0}, {"LAYER_SOURCE_TYPE_NO_SOURCE", 1}, {"LAYER_SOURCE_TYPE_INPUT", 2}, {"LAYER_SOURCE_TYPE_PGM", 3}, {"LAYER_SOURCE_TYPE_PVW", 4}, {"LAYER_SOURCE_TYPE_BKG", 5}, {"LAYER_SOURCE_TYPE_LOGO", 6}, {"LAYER_SOURCE_TYPE_IPC", 7}}},
    {"LayerBorderTypeEnum", {{"LAYER_BORDER_TYPE_HARD_IN", 0}, {"LAYER_BORDER_TYPE_HARD_OUT", 1}, {"LAYER_BORDER_TYPE_HARD_IN_OUT", 2}, {"LAYER_BORDER_TYPE_SOFT", 3}, {"LAYER_BORDER_TYPE_HALO", 4}, {"LAYER_BORDER_TYPE_HALO_IN", 5}, {"LAYER_BORDER_TYPE_HALO_OUT", 6}, {"LAYER_BORDER_TYPE_UMD_BORDER", 7}}},
    {"LayerUmdTypeEnum", {{"LAYER_UMD_TYPE_INTERFACE", 0}, {"LAYER_UMD_TYPE_SOURCE", 1}, {"LAYER_UMD_TYPE_SPECIAL", 2}}},
    {"LayerUmdSpecialTypeEnum", {{"LAYER_UMD_TYPE_FTB", 0}, {"LAYER_UMD_TYPE_FRZ", 1}, {"LAYER_UMD_TYPE_AUX", 2}, {"LAYER_UMD_TYPE_CLOSE", 3}}},
    {"LayerEnhanceLevelEnum", {{"LAYER_ENHANCE_LEVEL_LOW", 0}, {"LAYER_ENHANCE_LEVEL_MIDDLE", 1}, {"LAYER_ENHANCE_LEVEL_HIGH", 2}}},
    {"LayerEnhanceModeEnum", {{"LAYER_ENHANCE_NATURE", 0}, {"LAYER_ENHANCE_TEXT", 1}}},
    {"LayerCloneModeEnum", {{"LAYER_CLONE_COPY", 0}, {"LAYER_HORIZONTAL_MIRROR", 1}, {"LAYER_VERTICAL_MIRROR", 2}, {"LAYER_IMAGE_MIRROR", 3}}},
    {"LayerSourceSwitchTypeEnum", {{"LAYER_SOURCE_SWITCH_TYPE_QUICK", 0}, {"LAYER_SOURCE_SWITCH_TYPE_NORMAL", 1}}},
    {"ClockLayerKindEnum", {{"KIND_CLOCK", 0}, {"KIND_TIMER", 1}, {"KIND_COUNTDOWN", 2}}},
    {"ClockLayerTypeEnum", {{"CLOCK_TYPE_DIGITAL", 0}, {"CLOCK_TYPE_SIMULATE", 1}}},
    {"LayerSpecialTypeEnum", {{"LAYER_SPECIAL_TYPE_UNVALID", 0}, {"LAYER_SPECIAL_TYPE_UNFREEZE", 1}}},
    {"TimeStampSpecialTypeEnum", {{"SPECIAL_TYPE_UNVALID", 0}, {"SPECIAL_TYPE_SCREEN_FREEZE", 1}}},
};

// Types the file takes from its imports, and where they must come from.
const std::vector<std::pair<const char*, const char*>> kBorrowed = {
    {"ApiInterfaceIndexPb", "kpx_public.proto"}, {"PosPb", "kpx_public.proto"},
    {"ImageQualityPb", "kpx_interface.proto"},   {"BrghtnessCutoutPb", "kpx_interface.proto"},
    {"HueCutoutPb", "kpx_interface.proto"},      {"SmartCutoutPb", "kpx_interface.proto"},
};

TEST(SchemaLayer, FileShape) {
  ASSERT_EQ(kLayerMessages.size(), 99u);
  ASSERT_EQ(kLayerEnums.size(), 18u);
  expect_file("kpx_layer.proto", {"kpx_public.proto", "kpx_interface.proto"}, kLayerMessages,
             kLayerFields, kLayerEnums);
  const auto* file = schema_file("kpx_layer.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->message_type(98)->name(), "ApiLayerKeyframePb");
  EXPECT_EQ(ScreenTakeTypeEnum_descriptor()->file(), file);
  for (const auto& [type, home] : kBorrowed) {
    const auto* d = DescriptorPool::generated_pool()->FindMessageTypeByName(type);
    ASSERT_NE(d, nullptr) << type;
    EXPECT_EQ(d->file()->name(), home) << type;
  }
  const auto* pool = DescriptorPool::generated_pool();
  EXPECT_EQ(pool->FindEnumTypeByName("InterfaceCapacityMode")->file()->name(), "kpx_interface.proto");
  EXPECT_EQ(pool->FindEnumTypeByName("AudioMode")->file()->name(), "kpx_public.proto");
}

TEST(SchemaLayer, EnumerationValidity) {
  expect_valid_set("ScreenTakeDirTypeEnum", ScreenTakeDirTypeEnum_IsValid, {0, 1});
  expect_valid_set("ScreenTakeTypeEnum", ScreenTakeTypeEnum_IsValid, {0, 1});
  expect_valid_set("ScreenSceneTypeEnum", ScreenSceneTypeEnum_IsValid, {0, 1, 2});
  expect_valid_set("LayerTypeEnum", LayerTypeEnum_IsValid, {0, 2, 4, 8, 16, 32, 33, 34});
  expect_valid_set("LayerSceneTypeEnum", LayerSceneTypeEnum_IsValid, {0, 1, 2, 4});
  expect_valid_set("LayerFlipTypeEnum", LayerFlipTypeEnum_IsValid, {0, 1, 2, 3});
  expect_valid_set("LayerSourceTypeEnum", LayerSourceTypeEnum_IsValid, {0, 1, 2, 3, 4, 5, 6, 7});
  expect_valid_set("LayerBorderTypeEnum", LayerBorderTypeEnum_IsValid, {0, 1, 2, 3, 4, 5, 6, 7});
  expect_valid_set("LayerUmdTypeEnum", LayerUmdTypeEnum_IsValid, {0, 1, 2});
  expect_valid_set("LayerUmdSpecialTypeEnum", LayerUmdSpecialTypeEnum_IsValid, {0, 1, 2, 3});
  expect_valid_set("LayerEnhanceLevelEnum", LayerEnhanceLevelEnum_IsValid, {0, 1, 2});
  expect_valid_set("LayerEnhanceModeEnum", LayerEnhanceModeEnum_IsValid, {0, 1});
  expect_valid_set("LayerCloneModeEnum", LayerCloneModeEnum_IsValid, {0, 1, 2, 3});
  expect_valid_set("LayerSourceSwitchTypeEnum", LayerSourceSwitchTypeEnum_IsValid, {0, 1});
  expect_valid_set("ClockLayerKindEnum", ClockLayerKindEnum_IsValid, {0, 1, 2});
  expect_valid_set("ClockLayerTypeEnum", ClockLayerTypeEnum_IsValid, {0, 1});
  expect_valid_set("LayerSpecialTypeEnum", LayerSpecialTypeEnum_IsValid, {0, 1});
  expect_valid_set("TimeStampSpecialTypeEnum", TimeStampSpecialTypeEnum_IsValid, {0, 1});
  // The enumerators are global names with the listed numbers.
  EXPECT_EQ(LAYER_TYPE_NARMOL, 2);
  EXPECT_EQ(LAYER_FILL, 34);
  EXPECT_EQ(LAYER_SCENE_TYPE_PVW, 4);
  EXPECT_EQ(LAYER_UMD_TYPE_CLOSE, 3);
  EXPECT_EQ(KIND_COUNTDOWN, 2);
  EXPECT_EQ(SPECIAL_TYPE_SCREEN_FREEZE, 1);
}

const std::vector<Golden> kLayerVectors = {
    // screens and presets
    {"pause, empty screen", BUILD(ApiImagePausePb, m->mutable_screen()), "0A 00"},
    {"pause, no screen", BUILD(ApiImagePausePb), ""},
    {"play, empty screen", BUILD(ApiImagePlayPb, m->mutable_screen()), "0A 00"},
    {"take, empty take", BUILD(ApiScreenTakePb, m->mutable_take()), "0A 00"},
    {"tbar, empty tabr", BUILD(ApiScreenTbarPb, m->mutable_tabr()), "0A 00"},
    {"delete handles packed", BUILD(SinglePresetLoadPb, m->add_layer_delete_handle(1); m->add_layer_delete_handle(300)),
     "22 03 01 AC 02"},
    {"delete handles unpacked", BUILD(SinglePresetLoadPb, m->add_layer_delete_handle(1); m->add_layer_delete_handle(300)),
     "22 03 01 AC 02", "20 01 20 AC 02"},
    {"delete handles mixed", BUILD(SinglePresetLoadPb, m->add_layer_delete_handle(1); m->add_layer_delete_handle(300);
                                   m->add_layer_delete_handle(5)),
     "22 04 01 AC 02 05", "20 01 22 02 AC 02 20 05"},
    {"preset load order", BUILD(SinglePresetLoadPb, m->add_layer_delete_handle(9); m->add_layer_create_info();
                                m->mutable_effect()->set_time(1); m->add_interface()->set_slot(2)),
     "0A 02 08 02 12 02 08 01 1A 00 22 01 09", "22 01 09 1A 00 12 02 08 01 0A 02 08 02"},
    {"freeze pgm not written", BUILD(ScreenFreezePb, m->set_enable(false); m->set_scene_type(SCREEN_SCENE_TYPE_PGM)), ""},
    {"freeze pvw", BUILD(ScreenFreezePb, m->set_scene_type(SCREEN_SCENE_TYPE_PVW)), "20 01"},
    {"take undeclared direction", BUILD(ScreenTakeInfoPb, m->set_direction(static_cast<ScreenTakeDirTypeEnum>(7))),
     "18 07"},
    {"id keyframe layer", BUILD(LayerIdInfoPb, m->set_keyframe_layer(true)), "18 01"},
    {"id empty keyframe path", BUILD(LayerIdInfoPb, m->mutable_keyframe_path()), "22 00"},
    {"effect undeclared type", BUILD(PresetLoadEffectPb, m->set_type(static_cast<ScreenTakeTypeEnum>(5))), "10 05"},
    // layer records
    {"handle 1", BUILD(LayerHandleInfoPb, m->set_handle(1)), "08 01"},
    {"correlation 5", BUILD(LayerHandleInfoPb, m->set_correlation_handle(5)), "10 05"},
    {"handle low 32 bits", BUILD(LayerHandleInfoPb, m->set_handle(1)), "08 01", "08 81 80 80 80 10"},
    {"ipc source", BUILD(LayerSourceInfoPb, m->set_type(LAYER_SOURCE_TYPE_IPC); m->set_ipc_url("abc")),
     "10 07 2A 03 61 62 63"},
    {"source pic 300", BUILD(LayerSourceInfoPb, m->set_pic_id(300); m->set_hdr_flag(0)), "38 AC 02"},
    {"source stable", BUILD(LayerSourceInfoPb, m->set_stable(true)), "48 01"},
    {"source capacity unvalid", BUILD(LayerSourceInfoPb, m->set_capacity(CAPACITY_MODE_UNVALID)), "30 FF 01"},
    {"interface capacity unvalid", BUILD(InterfaceInfoPb, m->set_capacity(CAPACITY_MODE_UNVALID)), "20 FF 01"},
    {"interface capacity undeclared", BUILD(InterfaceInfoPb, m->set_capacity(static_cast<InterfaceCapacityMode>(4))),
     "20 04"},
    {"flip undeclared", BUILD(LayerGeneralInfoPb, m->set_flip_type(static_cast<LayerFlipTypeEnum>(4))), "18 04"},
    {"source type undeclared", BUILD(LayerSourceInfoPb, m->set_type(static_cast<LayerSourceTypeEnum>(9))), "10 09"},
    {"border type undeclared", BUILD(LayerBorderInfoPb, m->set_type(static_cast<LayerBorderTypeEnum>(8))), "10 08"},
    {"colour r 255", BUILD(ColorInfoPb, m->set_r(255)), "08 FF 01"},
    {"test colour from 255", BUILD(LayerTestColorInfoPb, m->set_enable(true)), "08 01", "08 FF 01"},
    {"cut curve, empty handle", BUILD(LayerCutCurvePb, m->mutable_handle()), "0A 00"},
    {"cut curve list", BUILD(ApiLayerCutCurvePb, auto* c = m->add_arr_cut_curve(); c->mutable_handle()->set_handle(1);
                             c->mutable_cut_curve()->set_in_cut_alpha_start_x(10)),
     "0A 08 0A 02 08 01 12 02 08 0A"},
    {"shadow list", BUILD(ApiLayerShadowPb, m->add_arr_shadow()->set_zorder(1); m->add_interface_arr()),
     "0A 00 12 02 18 01"},
    {"shadow lists interleaved", BUILD(ApiLayerShadowPb, m->add_interface_arr()->set_capacity(CAPACITY_MODE_DL);
                                       m->add_arr_shadow()->set_zorder(1); m->add_interface_arr();
                                       m->add_arr_shadow()->set_zorder(2)),
     "0A 02 20 01 0A 00 12 02 18 01 12 02 18 02", "12 02 18 01 0A 02 20 01 12 02 18 02 0A 00"},
    {"border list", BUILD(ApiLayerBorderPb, m->add_arr_border()->set_zorder(1); m->add_interface_arr()),
     "0A 00 12 02 18 01"},
    {"border umd", BUILD(LayerBorderInfoPb, m->set_enable(true); m->set_type(LAYER_BORDER_TYPE_UMD_BORDER);
                         m->set_h_width(2)),
     "08 01 10 07 18 02"},
    {"border colour opacity", BUILD(LayerBorderInfoPb, m->mutable_color()->set_opacity(100)), "2A 02 20 64"},
    // full layer record
    {"detail empty umdborder", BUILD(LayerDetailInfoPb, m->mutable_umdborder()), "5A 00"},
    {"detail keyframe layer", BUILD(LayerDetailInfoPb, m->set_keyframe_layer(true)), "A0 01 01"},
    {"detail undeclared layer type", BUILD(LayerDetailInfoPb, m->set_layer_type(static_cast<LayerTypeEnum>(3))),
     "08 03"},
    {"cutout type lower-case accessor", BUILD(LayerCutoutInfoPb, m->set_cutouttype(4294967295u)),
     "08 FF FF FF FF 0F"},
    {"layer detail twice", BUILD(LayerInfoPb, m->mutable_layer_arr()->set_zorder(7);
                                 m->mutable_layer_arr()->set_scene_type(LAYER_SCENE_TYPE_PGM);
                                 m->mutable_layer_arr()->add_umd()->set_font_size(1);
                                 m->mutable_layer_arr()->add_umd()->set_font_size(2)),
     "22 0C 10 07 18 02 62 02 40 01 62 02 40 02", "22 06 10 05 62 02 40 01 22 08 10 07 18 02 62 02 40 02"},
    {"umd entries in order", BUILD(LayerUmdInfoPb, m->add_umdlicon()->set_enable(true);
                                   m->add_umdlicon()->set_type(LAYER_UMD_TYPE_CLOSE); m->set_display_str("a")),
     "1A 02 08 01 1A 02 10 03 3A 01 61"},
    {"keyframe path", BUILD(KeyframePathPb, m->set_frame_rate(30); m->set_filepath("a")), "08 1E 12 01 61"},
    // property edits
    {"opacity with empty handle", BUILD(ApiLayerOpacityPb, m->mutable_handle(); m->set_opacity(100)), "0A 00 10 64"},
    {"move freeze flag", BUILD(LayerMovePb, m->set_freeze_flg(1)), "20 01"},
    {"zorder 300", BUILD(LayerZorderPb, m->set_zorder(300)), "10 AC 02"},
    {"zorder max", BUILD(LayerZorderPb, m->set_zorder(4294967295u)), "10 FF FF FF FF 0F"},
    {"zorder list of two", BUILD(ApiLayerZorderPb, m->add_arr_zorder(); m->add_arr_zorder()), "0A 00 0A 00"},
    {"zorder list empty", BUILD(ApiLayerZorderPb), ""},
    {"scale order", BUILD(LayerScalePb, m->mutable_mvr(); m->add_umd()->set_font_size(1); m->mutable_umdborder();
                          m->mutable_border(); m->mutable_mask(); m->mutable_layer_pos(); m->mutable_handle();
                          m->add_umd()->set_font_size(2)),
     "0A 00 12 00 1A 00 22 00 2A 00 32 02 40 01 32 02 40 02 3A 00"},
    {"scale field 5 is umdborder", BUILD(LayerScalePb, m->mutable_umdborder()->set_h_width(3)), "2A 02 18 03"},
    // lifecycle
    {"create, one empty record", BUILD(ApiLayerCreatePb, m->add_layer_info()), "0A 00"},
    {"create, none", BUILD(ApiLayerCreatePb), ""},
    {"result -1", BUILD(LayerResultInfoPb, m->set_handle(5); m->set_return_value(-1)),
     "08 05 10 FF FF FF FF FF FF FF FF FF 01"},
    {"result zero", BUILD(LayerResultInfoPb), ""},
    {"results, one empty", BUILD(ApiLayerResultInfoPb, m->add_result_arr()), "0A 00"},
    {"show, empty handle", BUILD(ApiLayerShowPb, m->mutable_layer_handle()), "0A 00"},
    {"delete, empty handle", BUILD(ApiLayerDeletePb, m->mutable_layer_handle()), "0A 00"},
    {"freeze, empty record", BUILD(ApiLayerFreezePb, m->mutable_layer_freeze()), "0A 00"},
    {"border flash, empty record", BUILD(ApiBorderFlashPb, m->mutable_border()), "0A 00"},
    {"show, none", BUILD(ApiLayerShowPb), ""},
    {"layer freeze enable", BUILD(LayerFreezePb, m->set_enable(true)), "10 01"},
    {"layer freeze from 2", BUILD(LayerFreezePb, m->set_enable(true)), "10 01", "10 02"},
    {"border flash arr twice", BUILD(ApiBorderFlashInfoPb, m->mutable_arr()->set_capacity(CAPACITY_MODE_4K);
                                     m->mutable_arr()->mutable_pos()->set_w(2)),
     "0A 06 12 02 08 02 20 02", "0A 02 20 02 0A 04 12 02 08 02"},
    // playback
    {"url list", BUILD(ApiGetPlayBackUrlPb, m->add_arr(1); m->add_arr(300)), "0A 03 01 AC 02"},
    {"url list unpacked", BUILD(ApiGetPlayBackUrlPb, m->add_arr(1); m->add_arr(300)), "0A 03 01 AC 02",
     "08 01 08 AC 02"},
    {"url list mixed", BUILD(ApiGetPlayBackUrlPb, m->add_arr(7); m->add_arr(8); m->add_arr(9)), "0A 03 07 08 09",
     "0A 02 07 08 08 09"},
    {"url list of 0", BUILD(ApiGetPlayBackUrlPb, m->add_arr(0)), "0A 01 00"},
    {"url list empty", BUILD(ApiGetPlayBackUrlPb), ""},
    {"url list max", BUILD(ApiGetPlayBackUrlPb, m->add_arr(4294967295u)), "0A 05 FF FF FF FF 0F"},
    {"url list low 32 bits", BUILD(ApiGetPlayBackUrlPb, m->add_arr(1)), "0A 01 01", "08 81 80 80 80 10"},
    {"playback url", BUILD(playbackurl, m->set_screenid(1); m->set_url("a")), "08 01 12 01 61"},
    {"playback url empty", BUILD(playbackurl, m->set_screenid(1); m->set_url("")), "08 01"},
    {"playback layer undeclared type", BUILD(playbacklayer, m->set_type(static_cast<LayerSourceTypeEnum>(9))), "18 09"},
    {"playback layer empty type", BUILD(playbacklayer, m->set_type(LAYER_SOURCE_TYPE_EMPTY)), ""},
    {"playback layer empty interface", BUILD(playbacklayer, m->mutable_interface()), "12 00"},
    {"playback layer order", BUILD(playbacklayer, m->set_enable(true); m->mutable_pos(); m->set_type(LAYER_SOURCE_TYPE_PGM);
                                   m->mutable_interface(); m->mutable_handle()),
     "0A 00 12 00 18 03 22 00 28 01", "28 01 22 00 18 03 12 00 0A 00"},
    {"playback screen", BUILD(playbackscreen, m->set_screenid(3); m->add_arr()), "08 03 12 00"},
    {"playback ctl", BUILD(playbackctl, m->set_freq(0); m->set_screenid(2)), "10 02"},
    {"playback layers none", BUILD(ApiSetPlayBackLayerPb), ""},
    // clock, audio, MVR, backup
    {"clock defaults", BUILD(ApiSetClockLayerPb, m->set_clock_kind(KIND_CLOCK); m->set_clock_type(CLOCK_TYPE_DIGITAL)), ""},
    {"clock countdown", BUILD(ApiSetClockLayerPb, m->set_clock_kind(KIND_COUNTDOWN); m->set_clock_type(CLOCK_TYPE_SIMULATE)),
     "08 02 10 01"},
    {"clock undeclared", BUILD(ApiSetClockLayerPb, m->set_clock_kind(static_cast<ClockLayerKindEnum>(7));
                               m->set_clock_type(static_cast<ClockLayerTypeEnum>(7))),
     "08 07 10 07"},
    {"audio volume -1", BUILD(ApiLayerSetAudioPb, m->set_volume(-1)), "28 FF FF FF FF FF FF FF FF FF 01"},
    {"audio volume -1 short", BUILD(ApiLayerSetAudioPb, m->set_volume(-1)), "28 FF FF FF FF FF FF FF FF FF 01",
     "28 FF FF FF FF 0F"},
    {"audio defaults", BUILD(ApiLayerSetAudioPb, m->set_mode(AUDIO_ACCOMPANY); m->set_enable(false)), ""},
    {"audio undeclared mode", BUILD(ApiLayerSetAudioPb, m->set_mode(static_cast<AudioMode>(7))), "18 07"},
    {"backup enable from 2", BUILD(LayerBackupPb, m->set_enable(true)), "18 01", "18 02"},
    {"mvr zorder empty interface", BUILD(MvrZorderPb, m->mutable_interface()), "0A 00"},
    {"mvr zorder nothing", BUILD(MvrZorderPb), ""},
    {"mvr zorder list", BUILD(ApiGetMvrZorderPb, m->add_arr(); m->add_arr()), "0A 00 0A 00"},
    {"mvr umd order", BUILD(MvrUMDPb, m->mutable_handle()->set_handle(1); m->add_umd()->set_font_size(1);
                            m->add_umd()->set_font_size(2)),
     "0A 02 08 01 12 02 40 01 12 02 40 02", "12 02 40 01 0A 02 08 01 12 02 40 02"},
    {"backup list none", BUILD(ApiSetLayerBackupPb), ""},
    // source switch, display output
    {"switch normal", BUILD(LayerSwitchSourceInfoPb, m->set_switch_type(LAYER_SOURCE_SWITCH_TYPE_NORMAL)), "18 01"},
    {"switch defaults", BUILD(LayerSwitchSourceInfoPb, m->set_layer_type(LAYER_TYPE_NA);
                              m->set_switch_type(LAYER_SOURCE_SWITCH_TYPE_QUICK)),
     ""},
    {"switch undeclared layer type", BUILD(LayerSwitchSourceInfoPb, m->set_layer_type(static_cast<LayerTypeEnum>(3))),
     "10 03"},
    {"switch order", BUILD(LayerSwitchSourceInfoPb, m->mutable_cutout(); m->add_arr_source()->set_pic_id(1);
                           m->set_switch_type(LAYER_SOURCE_SWITCH_TYPE_NORMAL); m->add_arr_source()->set_pic_id(2);
                           m->set_layer_type(LAYER_BKG); m->mutable_handle()),
     "0A 00 10 10 18 01 22 02 38 01 22 02 38 02 2A 00", "22 02 38 01 2A 00 18 01 22 02 38 02 10 10 0A 00"},
    {"display n_x -1", BUILD(DisplayOutputInfoPb, m->set_n_x(-1)), "18 FF FF FF FF FF FF FF FF FF 01"},
    {"display n_x -1 short", BUILD(DisplayOutputInfoPb, m->set_n_x(-1)), "18 FF FF FF FF FF FF FF FF FF 01",
     "18 FF FF FF FF 0F"},
    {"display nothing", BUILD(DisplayOutputInfoPb), ""},
    {"display width max", BUILD(DisplayOutputInfoPb, m->set_n_width(4294967295u)), "28 FF FF FF FF 0F"},
    {"display enable from 5", BUILD(DisplayOutputInfoPb, m->set_enable(true)), "40 01", "40 05"},
    {"output switch out_dex", BUILD(SetOutputDisplaySwitch, m->mutable_out_dex()), "22 00"},
    {"output switch in_dex", BUILD(SetOutputDisplaySwitch, m->mutable_in_dex()), "0A 00"},
    {"source list of two", BUILD(ApiLayerSourcePb, m->add_arr_switch_source(); m->add_arr_switch_source()),
     "0A 00 0A 00"},
    {"display list of two", BUILD(ApiDisplayOutputPb, m->add_arr(); m->add_arr()), "0A 00 0A 00"},
    {"output switch list of two", BUILD(ApiSetOutputDisplaySwitch, m->add_info(); m->add_info()), "0A 00 0A 00"},
    // resource use, special states, time stamps
    {"used main, one empty", BUILD(ApiLayerUsedMainInfoPb, m->add_arr()), "0A 00"},
    {"special, one empty", BUILD(ApiLayerSpecialInfoPb, m->add_arr()), "0A 00"},
    {"used main empty interface", BUILD(LayerUsedMainInfoPb, m->mutable_interface()), "0A 00"},
    {"special detail", BUILD(LayerSepcialDetailInfoPb, m->set_type(LAYER_SPECIAL_TYPE_UNFREEZE); m->set_handle(3)),
     "08 01 10 03"},
    {"special detail unvalid", BUILD(LayerSepcialDetailInfoPb, m->set_type(LAYER_SPECIAL_TYPE_UNVALID); m->set_handle(3)),
     "10 03"},
    {"special wrapped", BUILD(ApiLayerSpecialInfoPb, auto* d = m->add_arr()->add_detail_info();
                              d->set_type(LAYER_SPECIAL_TYPE_UNFREEZE); d->set_handle(3)),
     "0A 06 12 04 08 01 10 03"},
    {"special undeclared type", BUILD(LayerSepcialDetailInfoPb, m->set_type(static_cast<LayerSpecialTypeEnum>(7))),
     "08 07"},
    {"used main detail", BUILD(LayerUsedMainDetailInfoPb, m->set_handle(1); m->set_used_main_num(0)), "08 01"},
    {"time stamp 2^32", BUILD(ApiTimeStampUpdatePb, m->set_time_s(4294967296ull)), "08 80 80 80 80 10"},
    {"time stamp max", BUILD(ApiTimeStampUpdatePb, m->set_time_s(UINT64_MAX)), "08 FF FF FF FF FF FF FF FF FF 01"},
    {"time stamp undeclared tag", BUILD(ApiTimeStampUpdatePb,
                                        m->set_func_tag(static_cast<TimeStampSpecialTypeEnum>(7))),
     "20 07"},
    // keyframes
    {"keyframe files", BUILD(ApiKeyframeCreatePb, m->add_arr_keyframe_file()->mutable_handle()->set_handle(1);
                             m->add_arr_keyframe_file(); m->add_arr_keyframe_file()->mutable_path()->set_frame_rate(2)),
     "0A 04 0A 02 08 01 0A 00 0A 04 12 02 08 02"},
    {"keyframe layer info nothing", BUILD(ApiKeyframeLayerInfoPb, m->set_start(0)), ""},
    {"keyframe empty layer_pos", BUILD(LayerKeyframePb, m->mutable_layer_pos()), "12 00"},
    {"keyframe sources last", BUILD(LayerKeyframePb, m->add_source_arr(); m->mutable_handle(); m->add_source_arr()),
     "0A 00 3A 00 3A 00"},
    {"keyframe layer_pos twice", BUILD(LayerKeyframePb, m->mutable_layer_pos()->set_w(1920);
                                       m->mutable_layer_pos()->set_x(10)),
     "12 05 08 80 0F 18 0A", "12 03 08 80 0F 12 02 18 0A"},
    {"stop return", BUILD(ApiKeyframeStopReturnPb, m->add_result_arr()->set_point_index(2); m->mutable_used_main_info()),
     "0A 02 10 02 12 00"},
    // mosaics
    {"mosaic en", BUILD(MosaicParaPb, m->set_en(true)), "08 01"},
    {"mosaic nothing", BUILD(MosaicParaPb, m->set_en(false)), ""},
    {"mosaic empty rectangles", BUILD(MosaicParaPb, m->mutable_intercept_pos(); m->mutable_interface();
                                      m->mutable_source_pos()),
     "12 00 1A 00 22 00"},
    {"mosaic en from 2", BUILD(MosaicParaPb, m->set_en(true)), "08 01", "08 02"},
    {"mosaic request", BUILD(ApiMosaicParaPb, m->set_preset_row(2); m->set_preset_col(3); m->set_mosaic_mode(0);
                             m->add_mosaic_para()->set_en(true)),
     "10 02 18 03 2A 02 08 01"},
    {"mosaic request order", BUILD(ApiMosaicParaPb, m->add_mosaic_para(); m->set_preset_row(1); m->mutable_interface();
                                   m->add_mosaic_para()->set_en(true)),
     "0A 00 10 01 2A 00 2A 02 08 01", "2A 00 10 01 2A 02 08 01 0A 00"},
    {"mosaic two empty entries", BUILD(ApiMosaicParaPb, m->add_mosaic_para(); m->add_mosaic_para()), "2A 00 2A 00"},
};

TEST(SchemaLayer, WireVectors) { expect_golden(kLayerVectors); }

TEST(SchemaLayer, DefaultInstancesWriteNothing) {
  expect_defaults_empty(schema_file("kpx_layer.proto"));
}

TEST(SchemaLayer, SameFieldsReadAcross) {
  // Twin messages read each other's bytes.
  ApiImagePausePb pause;
  pause.mutable_screen()->add_interface()->set_slot(3);
  ApiImagePlayPb play;
  ASSERT_TRUE(play.ParseFromString(pause.SerializeAsString()));
  EXPECT_EQ(play.screen().interface(0).slot(), 3u);

  ApiLayerShowPb show;
  show.mutable_layer_handle()->set_handle(4);
  ApiLayerDeletePb del;
  ASSERT_TRUE(del.ParseFromString(show.SerializeAsString()));
  EXPECT_EQ(del.layer_handle().handle(), 4u);
  ASSERT_TRUE(show.ParseFromString(del.SerializeAsString()));
  EXPECT_EQ(show.layer_handle().handle(), 4u);
}

const std::vector<BadInput> kLayerRejected = {
    {"ipc_url not UTF-8", BUILD(LayerSourceInfoPb), "2A 01 FF"},
    {"source in layer", BUILD(LayerInfoPb), "12 03 2A 01 FF"},
    {"source in switch", BUILD(LayerSwitchSourceInfoPb), "22 03 2A 01 FF"},
    {"source in keyframe", BUILD(LayerKeyframePb), "3A 03 2A 01 FF"},
    {"display_str", BUILD(LayerUmdInfoPb), "3A 01 FF"},
    {"display_str two levels down", BUILD(LayerInfoPb), "22 05 62 03 3A 01 FF"},
    {"filepath", BUILD(KeyframePathPb), "12 01 FF"},
    {"filepath in layer detail", BUILD(LayerInfoPb), "22 06 B2 01 03 12 01 FF"},
    {"filepath in id", BUILD(LayerIdInfoPb), "22 03 12 01 FF"},
    {"url", BUILD(playbackurl), "12 01 FF"},
    {"truncated varint", BUILD(LayerHandleInfoPb), "08 80"},
    {"truncated length", BUILD(ApiLayerCreatePb), "0A 05 08"},
    {"truncated tag", BUILD(LayerDetailInfoPb), "A0"},
};

TEST(SchemaLayer, RejectedInput) { expect_rejected(kLayerRejected); }

TEST(SchemaLayer, InvalidUtf8IsWrittenAndReported) {
  LogCapture log;
  KeyframePathPb path;
  path.set_filepath(std::string("\xFF", 1));
  EXPECT_EQ(wire(path), "12 01 FF");
  EXPECT_NE(log.text().find("KeyframePathPb.filepath"), std::string::npos) << log.text();

  LayerSourceInfoPb src;
  src.set_ipc_url(std::string("\xC3", 1));
  EXPECT_EQ(wire(src), "2A 01 C3");
  EXPECT_NE(log.text().find("LayerSourceInfoPb.ipc_url"), std::string::npos) << log.text();

  playbackurl url;
  url.set_url(std::string("\xFF", 1));
  EXPECT_EQ(wire(url), "12 01 FF");
  EXPECT_NE(log.text().find("playbackurl.url"), std::string::npos) << log.text();
}

TEST(SchemaLayer, UndeclaredFieldsKept) {
  // Field 15 (varint) is not declared; field 1 arriving length-delimited
  // is not the declared number either.
  PresetLoadEffectPb e;
  ASSERT_TRUE(e.ParseFromString(unhex("78 05 08 03")));
  EXPECT_EQ(e.time(), 3u);
  EXPECT_EQ(wire(e), "08 03 78 05");
  PresetLoadEffectPb copy(e);
  EXPECT_EQ(wire(copy), "08 03 78 05");
  PresetLoadEffectPb merged;
  merged.set_type(SCREEN_TAKE_TYPE_FADE);
  merged.MergeFrom(e);
  EXPECT_EQ(wire(merged), "08 03 10 01 78 05");
  e.Clear();
  EXPECT_EQ(wire(e), "");

  PresetLoadEffectPb wrong;
  ASSERT_TRUE(wrong.ParseFromString(unhex("08 04 0A 01 07")));
  EXPECT_EQ(wrong.time(), 4u);
  EXPECT_EQ(wire(wrong), "08 04 0A 01 07");

  struct Case { const char* name; Builder make; const char* in; const char* out; };
  const std::vector<Case> cases = {
      {"zorder as bytes", BUILD(LayerZorderPb), "12 01 05 0A 00", "0A 00 12 01 05"},
      {"opacity as bytes", BUILD(ApiLayerOpacityPb), "12 01 05", "12 01 05"},
      {"freeze_flg as bytes", BUILD(LayerMovePb), "22 01 05 20 02", "20 02 22 01 05"},
      {"keyframe handle as varint", BUILD(LayerKeyframePb), "08 05 12 00", "12 00 08 05"},
      {"detail field 23", BUILD(LayerDetailInfoPb), "B8 01 01 10 02", "10 02 B8 01 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = c.make();
    ASSERT_TRUE(m->ParseFromString(unhex(c.in)));
    EXPECT_EQ(wire(*m), hex(unhex(c.out)));
  }
  LayerZorderPb z;
  ASSERT_TRUE(z.ParseFromString(unhex("10 09 12 01 05")));
  EXPECT_EQ(z.zorder(), 9u);
}

TEST(SchemaLayer, MergeCopyClearSwap) {
  ApiPresetLoadPb a, b;
  a.add_preset()->add_layer_delete_handle(1);
  b.add_preset()->add_layer_delete_handle(2);
  b.add_preset()->add_layer_delete_handle(3);
  a.MergeFrom(b);
  ASSERT_EQ(a.preset_size(), 3);
  EXPECT_EQ(a.preset(0).layer_delete_handle(0), 1u);
  EXPECT_EQ(a.preset(2).layer_delete_handle(0), 3u);

  ApiScreenTakePb t1, t2;
  t1.mutable_take()->set_time(5);
  t1.mutable_take()->set_status(1);
  t2.mutable_take()->set_status(2);
  t2.mutable_take()->add_id()->set_source_id(8);
  t1.MergeFrom(t2);
  EXPECT_EQ(t1.take().time(), 5u);
  EXPECT_EQ(t1.take().status(), 2u);
  EXPECT_EQ(t1.take().id_size(), 1);

  LayerShadowInfo s_target, s_source;
  s_target.set_zorder(5);
  s_target.mutable_shadow_info()->set_enable(true);
  s_source.set_zorder(0);
  s_source.mutable_shadow_info()->set_feather(3);
  s_target.MergeFrom(s_source);
  EXPECT_EQ(s_target.zorder(), 5u);
  EXPECT_TRUE(s_target.shadow_info().enable());
  EXPECT_EQ(s_target.shadow_info().feather(), 3u);

  LayerMovePb mv_target, mv_source;
  mv_target.set_freeze_flg(4);
  mv_target.mutable_mvr()->set_enable(true);
  mv_source.mutable_mvr()->set_hdcp_en(true);
  mv_target.MergeFrom(mv_source);
  EXPECT_EQ(mv_target.freeze_flg(), 4u);
  EXPECT_TRUE(mv_target.mvr().enable());
  EXPECT_TRUE(mv_target.mvr().hdcp_en());
  mv_source.set_freeze_flg(7);
  mv_target.MergeFrom(mv_source);
  EXPECT_EQ(mv_target.freeze_flg(), 7u);

  LayerFreezePb f_target, f_source;
  f_target.set_enable(true);
  f_source.mutable_handle()->set_handle(2);
  f_target.MergeFrom(f_source);
  EXPECT_TRUE(f_target.enable());
  EXPECT_TRUE(f_target.has_handle());
  EXPECT_EQ(f_target.handle().handle(), 2u);

  ApiGetPlayBackUrlPb u_target, u_source;
  u_target.add_arr(1);
  u_source.add_arr(0);
  u_source.add_arr(0);
  u_target.MergeFrom(u_source);
  EXPECT_EQ(wire(u_target), "0A 03 01 00 00");

  SetOutputDisplaySwitch o_target, o_source;
  o_target.mutable_in_dex()->set_slot(1);
  o_target.set_bkg_id(9);
  o_source.mutable_in_dex()->set_connector(2);
  o_source.mutable_out_dex()->set_slot(3);
  o_source.set_type(LAYER_SOURCE_TYPE_LOGO);
  o_target.MergeFrom(o_source);
  EXPECT_EQ(wire(o_target), "0A 04 08 01 10 02 10 06 18 09 22 02 08 03");

  LayerUsedMainInfoPb um_target, um_source;
  um_target.add_used_main_detail()->set_handle(1);
  um_source.add_used_main_detail()->set_handle(1);
  um_source.mutable_interface()->set_capacity(CAPACITY_MODE_8K);
  um_target.MergeFrom(um_source);
  EXPECT_EQ(um_target.used_main_detail_size(), 2);
  EXPECT_EQ(um_target.interface().capacity(), CAPACITY_MODE_8K);

  ApiKeyframeStopReturnPb k_target, k_source;
  k_target.add_result_arr()->set_point_index(1);
  k_target.mutable_used_main_info()->add_arr();
  k_source.add_result_arr()->set_point_index(2);
  k_source.mutable_used_main_info()->add_arr();
  k_target.MergeFrom(k_source);
  EXPECT_EQ(k_target.result_arr_size(), 2);
  EXPECT_EQ(k_target.result_arr(1).point_index(), 2u);
  EXPECT_EQ(k_target.used_main_info().arr_size(), 2);

  ApiLayerKeyframePb kf_target, kf_source;
  kf_target.add_interface_arr();
  kf_source.add_keyframe_move();
  kf_source.add_keyframe_move();
  kf_target.MergeFrom(kf_source);
  EXPECT_EQ(kf_target.interface_arr_size(), 1);
  EXPECT_EQ(kf_target.keyframe_move_size(), 2);

  ApiMosaicParaPb mo_target, mo_source;
  mo_target.set_preset_row(4);
  mo_target.add_mosaic_para()->set_en(true);
  mo_source.set_preset_col(5);
  mo_source.mutable_interface()->set_slot(1);
  mo_source.add_mosaic_para();
  mo_target.MergeFrom(mo_source);
  EXPECT_EQ(wire(mo_target), "0A 02 08 01 10 04 18 05 2A 02 08 01 2A 00");

  // CopyFrom replaces, Clear empties, Swap exchanges.
  LayerDetailInfoPb d1, d2;
  d1.set_zorder(3);
  d1.add_umd();
  d2.mutable_keyframe_path()->set_filepath("p");
  d1.CopyFrom(d2);
  EXPECT_EQ(d1.zorder(), 0u);
  EXPECT_EQ(d1.umd_size(), 0);
  EXPECT_EQ(d1.keyframe_path().filepath(), "p");
  d1.CopyFrom(d1);
  EXPECT_EQ(d1.keyframe_path().filepath(), "p");
  d2.set_opacity(1);
  d1.Swap(&d2);
  EXPECT_EQ(d1.opacity(), 1u);
  EXPECT_EQ(d2.opacity(), 0u);
  d1.Clear();
  EXPECT_FALSE(d1.has_keyframe_path());
  EXPECT_EQ(d1.ByteSizeLong(), 0u);
  EXPECT_TRUE(d1.IsInitialized());
}

TEST(SchemaLayer, Accessors) {
  // Unset sub-messages read as the type's default instance.
  LayerInfoPb l;
  EXPECT_FALSE(l.has_layer_arr());
  EXPECT_EQ(&l.layer_arr(), &LayerDetailInfoPb::default_instance());
  EXPECT_FALSE(LayerInfoPb::default_instance().has_handle());
  // Lower-cased spellings of the mixed-case fields.
  playbackscreen ps;
  ps.set_screenid(2);
  playbackctl pc;
  pc.set_screenid(2);
  ApiMosaicParaPb mp;
  mp.add_mosaic_para();
  ApiLayerOpacityPb op;
  op.set_opacity(9);
  LayerCutoutInfoPb co;
  co.set_cutouttype(1);
  EXPECT_EQ(ps.screenid() + pc.screenid() + mp.mosaic_para_size() + op.opacity() + co.cutouttype(), 15u);
  SinglePresetLoadPb sp;
  sp.mutable_layer_delete_handle()->Add(4);
  EXPECT_EQ(sp.layer_delete_handle().size(), 1);
}

}  // namespace
