// What each container's stream count reads through: the file and its size. One count a
// container, each in a file of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/costs/container_streams.h"

struct ContainerFile {
  ContainerReadAt read;
  void* context;
  std::uint64_t size;
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t bytes) const {
    return offset >= size ? 0 : read(context, offset, buffer, bytes);
  }
};

int CountMatroskaStreams(const ContainerFile& file, int most, std::vector<std::uint64_t>* followed);
int CountOggStreams(const ContainerFile& file, int most);
int CountQuickTimeStreams(const ContainerFile& file, int most);
int CountAviStreams(const ContainerFile& file, int most);
