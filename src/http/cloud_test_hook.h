// Test hook of the cloud link (see cloud_test_hook.cpp); does nothing unless
// test hooks are on.
#pragma once

void cloud_test_hook_start();
