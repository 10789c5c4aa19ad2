/*
 * Allocates a header-plus-array block of alloc_range records with malloc, returning null when the
 * count's byte size would overflow size_t; free releases it.
 */
#include "core/include/file/file.h"

#include <cstdlib>

alloc_range_block* NewAllocRangeBlock(uint64_t count) {
  if (count > (SIZE_MAX - sizeof(alloc_range_block)) / sizeof(alloc_range)) return nullptr;
  auto* block = static_cast<alloc_range_block*>(
      std::malloc(sizeof(alloc_range_block) + count * sizeof(alloc_range)));
  if (block) block->count = count;
  return block;
}

void FreeAllocRangeBlock(alloc_range_block* block) { std::free(block); }
