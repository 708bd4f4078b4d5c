// The device drivers, one descriptor each (see "driver descriptors" in
// order.h); the model table builds its rows from them.
#pragma once
#include "order/order.h"

extern const order_driver_t order_driver_controller;            // LED display controller (controller_device.cpp)
extern const order_driver_t order_driver_splice;                // video splicer (splice_device.cpp)
extern const order_driver_t order_driver_audio;                 // audio processor (audio_device.cpp)
extern const order_driver_t order_driver_media;                 // media player, also over HTTPS (media_device.cpp)
extern const order_driver_t order_driver_power;                 // power sequencer (power_device.cpp)
extern const order_driver_t order_driver_multi;                 // multi-function card (multi_function_card_device.cpp)
extern const order_driver_t order_driver_virtual_power;         // PC power control (virtual_power_ctl_device.cpp)
extern const order_driver_t order_driver_video_matrix;          // video matrix (video_matrix_device.cpp)
extern const order_driver_t order_driver_environmental_sensor;  // environmental sensor (environmental_sense_device.cpp)
extern const order_driver_t order_driver_relay_module;          // relay module (peripherals_device.cpp)
extern const order_driver_t order_driver_dimming_module;        // dimming module (peripherals_device.cpp)
extern const order_driver_t order_driver_conference_camera;     // conference camera (conference_camera.cpp)
extern const order_driver_t order_driver_distributed_system;    // distributed AV system (distributed_system.cpp)
extern const order_driver_t order_driver_paperless_system;      // paperless presentation system (paperless_system.cpp)
extern const order_driver_t order_driver_multimedia_player;     // multimedia player (multimedia_payer.cpp)
extern const order_driver_t order_driver_temperature_humidity;  // temperature and humidity sensor
extern const order_driver_t order_driver_pscpwr;                // power controller (power_pscpwr_device.cpp)
extern const order_driver_t order_driver_relay_elc8;            // 8-channel relay module (relayModule_elc8_device.cpp)
extern const order_driver_t order_driver_human_hbs1;            // presence sensor (humanSensing_hbs1_device.cpp)
extern const order_driver_t order_driver_lightadj;              // DALI lighting gateway (light_adj_dali64_device.cpp)
extern const order_driver_t order_driver_loopback;              // test devices (order_loopback.cpp), test hooks only
extern const order_driver_t order_driver_splice_test;           // video splicer test model, test hooks only
