#pragma once
// Starts and stops the scripted loopback test server (support/test_server.py).
