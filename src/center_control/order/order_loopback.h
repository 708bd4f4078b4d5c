// Loopback devices: networked test devices whose answer is the command's
// own bytes (or those bytes followed by "=" and a value). Their rows join
// the model table only while the service runs with CTRLHUB_TEST_HOOKS=1
// on a board root other than "/", so tests can bind, command, probe and
// monitor them through the real engine.
//
// Command bytes: "<cmdType>:<cmdId>" plus ":<val>" when the first
// parameter has a text or number "val". An answer equal to the bytes is a
// success with [{"valType":1,"val":<bytes>,"valDesc":"echo"}]; the bytes,
// "=" and v give [{"valType":1,"val":v,"valDesc":"value"}]; "ERR:" and the
// bytes a failure. Probe: command 0:0 (500 ms); monitor polls: each
// monitor order's command (500 ms), reported by the shared report rule.
#pragma once
#include <cstdint>

// LOOP_MODEL_MONITORED + k (k < LOOP_MONITORED_MODELS): probed and monitored.
#define LOOP_MODEL_MONITORED 0x7E5700u
#define LOOP_MONITORED_MODELS 12
// Answered commands, no probe, no monitor: stays online.
#define LOOP_MODEL_PLAIN 0x7E5720u
// Fire-and-forget: sent once, never answered; done once sent.
#define LOOP_MODEL_FIRE 0x7E5721u

// Puts the loopback rows into the model table (idempotent).
void order_loopback_install();
// True while the environment asks for the test hooks.
bool order_loopback_enabled();
