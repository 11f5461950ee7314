#include <cstdint>

#include "platform/d3d9/software_device.h"

namespace d3d9 {

VertexBuffer::VertexBuffer(Device* device, std::size_t capacity)
    : device_(device), capacity_(capacity), storage_(new std::byte[capacity]) {}

ULONG VertexBuffer::AddRef() {
    const ULONG count = ++refs_;
    // Taken up again after its last Release while still bound: hold the
    // device again, as every buffer with a reference does.
    if (count == 1) device_->AddRef();
    return count;
}

ULONG VertexBuffer::Release() {
    const ULONG count = --refs_;
    if (count == 0) {
        // The device may free this buffer, and then itself: read nothing
        // from `this` after handing it over.
        Device* device = device_;
        device->OnBufferReleased(this);
        device->Release();
    }
    return count;
}

HRESULT VertexBuffer::Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD /*Flags*/) {
    // Lock flags (DISCARD, NOOVERWRITE, READONLY, ...) only promise how the
    // caller will use the bytes; memory here is always plain, so all are fine.
    if (ppbData == nullptr) return device_->Refuse("Lock", Refusal::NullOutPointer);
    *ppbData = nullptr;
    // 64-bit sums: offset + size cannot wrap around.
    const std::uint64_t offset = OffsetToLock;
    const std::uint64_t size = SizeToLock == 0 ? (offset < length_ ? length_ - offset : 0) : SizeToLock;
    if (offset >= length_ || size == 0 || offset + size > length_) {
        return device_->Refuse("Lock", Refusal::LockRangeOutside);
    }
    ++locks_;
    *ppbData = storage_.get() + offset;
    return D3D_OK;
}

HRESULT VertexBuffer::Unlock() {
    if (locks_ == 0) return device_->Refuse("Unlock", Refusal::NotLocked);
    --locks_;
    return D3D_OK;
}

}  // namespace d3d9
