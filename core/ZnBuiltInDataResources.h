#pragma once
// Registers the program's built-in files under their "DATA" resource ids, so that
// ZnByteBuffer::LoadResource finds them: 40002 the built-in settings text
// ("settings.ini"), 40003 the shipped Kad node file ("kn.dat", when one is built in).
// Called once at start-up; calling it again changes nothing.
void RegisterBuiltInDataResources();
