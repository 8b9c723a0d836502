#pragma once
// A stand-in for zeqxpli, built as libzeqxpli.so in a folder of its own: one device that the test
// makes arrive and leave, messages the test injects for the service's application, and the
// messages the service puts, kept for the test to take. The test reaches it through these
// exports of the same library.
#include <cstddef>
#include <cstdint>

extern "C" {
// Makes the device arrive (0), ask to leave (1) or leave (2) through the registered callback.
int ScriptXpli_Event(int event);
// Queues one message for the application.
void ScriptXpli_Inject(const uint8_t* message, size_t length);
// The next message the service put, waiting up to `timeoutMs`: its length, 0 when none came.
size_t ScriptXpli_Take(uint8_t* out, size_t room, unsigned timeoutMs);
// The four sizes of the last registration, and how many registrations are live.
void ScriptXpli_Registration(uint32_t sizes[4], int* live);
// Makes the next waits for a signal fail with `error` (0: work again).
void ScriptXpli_FailWaits(uint32_t error);
}
