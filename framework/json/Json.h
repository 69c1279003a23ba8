// The whole JSON library: reader, writer, dynamic values and member tables.
#pragma once

#include "framework/json/Iso8601.h"
#include "framework/json/JsonException.h"
#include "framework/json/JsonSerializable.h"
#include "framework/json/json_map.h"
#include "framework/json/json_reader.h"
#include "framework/json/json_variant.h"
#include "framework/json/json_writer.h"
