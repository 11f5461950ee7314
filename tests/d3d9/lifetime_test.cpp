// Reference counts, live-object counts and vertex buffer storage: who keeps
// whom alive, when memory goes back, and that a steady frame allocates
// nothing.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tests/d3d9/test_support.h"

// Counts heap allocations made while g_counting is set.
namespace {
// Checks who keeps whom alive among Direct3D, its devices and their vertex buffers, using returned
// reference counts together with the live-object totals. A buffer holds its device and a device
// holds its Direct3D object, while binding a buffer keeps it alive without showing in its count.
// The totals are compared as exact numbers, so a test must give back what it creates. Other tests
// cover the refusals of CreateVertexBuffer, Lock and Unlock. The replaced allocation operators
// below count while g_counting is set, which the last test does around frames that should need no
// heap memory.
std::atomic<bool> g_counting{false};
// Atomic because the replaced operators serve every thread of the test program.
std::atomic<long> g_allocations{0};

// Uses malloc, since calling new here would come straight back to this function. The count goes up
// before the attempt, so a failed allocation is counted too.
void* CountedAllocate(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be mistaken for running out of memory, so a request
    // for zero bytes asks for one.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

// Replaces the operator for the whole program, so plain new is counted wherever it is called,
// standard containers included. Direct calls to malloc do not pass through here.
void* operator new(std::size_t size) {
    return CountedAllocate(size);
}
void* operator new[](std::size_t size) {
    return CountedAllocate(size);
}
// Has to be free, to match the malloc above; the array and sized forms below follow the same rule.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
// The compiler may choose the sized form for a delete, so it is replaced as well; free needs no
// size.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace d3d9_test {
namespace {

using LifetimeTest = DeviceTest;

// The device starts with the test's single reference, so AddRef gives 2. Making the buffer raises
// the device to 2 and AddRef then gives 3; when the buffer goes, its hold on the device goes with
// it and AddRef gives 2 again.
TEST_F(LifetimeTest, AddRefAndReleaseReturnTheNewCount) {
    EXPECT_EQ(device_->AddRef(), 2u);
    EXPECT_EQ(device_->Release(), 1u);
    EXPECT_EQ(d3d_->AddRef(), 3u);  // ours and the device's
    EXPECT_EQ(d3d_->Release(), 2u);

    IDirect3DVertexBuffer9* buffer = MakeBuffer(ClockwiseTriangle(kRed, kRed, kRed));
    EXPECT_EQ(device_->AddRef(), 3u) << "a buffer holds its device";
    EXPECT_EQ(device_->Release(), 2u);
    EXPECT_EQ(buffer->AddRef(), 2u);
    EXPECT_EQ(buffer->Release(), 1u);
    EXPECT_EQ(buffer->Release(), 0u);
    EXPECT_EQ(device_->AddRef(), 2u);
    EXPECT_EQ(device_->Release(), 1u);
}

// Builds its own objects without the fixture, because it releases the parents before the child.
TEST(LifetimeOrderTest, DeviceKeepsDirect3DAndBufferKeepsDevice) {
    HWND window = MakeWindow(16, 16);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp = ProgramParameters(window, 16, 16);
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(64, 0, kFvf, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);

    // Released in the "wrong" order: each parent lives on for its children.
    EXPECT_EQ(d3d->Release(), 1u);
    // The 1 that remains is the buffer's hold on its device, just as the 1 above is the device's
    // hold on Direct3D.
    EXPECT_EQ(device->Release(), 1u);
    d3d9::LiveObjects live = d3d9::CountLiveObjects();
    EXPECT_EQ(live.direct3d, 1);
    EXPECT_EQ(live.devices, 1);
    EXPECT_EQ(live.vertexBuffers, 1);
    void* data = nullptr;
    EXPECT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    // Writes the full 64 bytes after both parents were released, so storage that had gone with the
    // device would be caught by a memory checker.
    std::memset(data, 0x5A, 64);
    EXPECT_EQ(buffer->Unlock(), D3D_OK);

    // This one Release runs up the chain: the buffer goes and lets go of the device, which goes
    // and lets go of Direct3D. Hence the zeros below.
    EXPECT_EQ(buffer->Release(), 0u);
    live = d3d9::CountLiveObjects();
    EXPECT_EQ(live.direct3d, 0);
    EXPECT_EQ(live.devices, 0);
    EXPECT_EQ(live.vertexBuffers, 0);
    EXPECT_EQ(live.vertexBufferBytes, 0);
    DestroyWindow(window);
}

// Live totals change when an object is created or destroyed, not when AddRef or Release merely
// moves a count.
TEST_F(LifetimeTest, LiveCountsFollowCreateAndRelease) {
    IDirect3DVertexBuffer9* a = nullptr;
    IDirect3DVertexBuffer9* b = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(48, 0, kFvf, D3DPOOL_MANAGED, &a, nullptr), D3D_OK);
    ASSERT_EQ(device_->CreateVertexBuffer(5000, 0, kFvf, D3DPOOL_DEFAULT, &b, nullptr), D3D_OK);
    EXPECT_EQ(d3d9::CountLiveObjects().vertexBuffers, 2);
    // 48 + 5000: the bytes counted are the lengths asked for, without rounding.
    EXPECT_EQ(d3d9::CountLiveObjects().vertexBufferBytes, 5048);
    EXPECT_EQ(a->AddRef(), 2u);
    EXPECT_EQ(a->Release(), 1u);
    EXPECT_EQ(d3d9::CountLiveObjects().vertexBuffers, 2) << "still referenced";
    EXPECT_EQ(a->Release(), 0u);
    EXPECT_EQ(d3d9::CountLiveObjects().vertexBuffers, 1);
    EXPECT_EQ(d3d9::CountLiveObjects().vertexBufferBytes, 5000);
    EXPECT_EQ(b->Release(), 0u);
    EXPECT_EQ(d3d9::CountLiveObjects().vertexBuffers, 0);
    EXPECT_EQ(d3d9::CountLiveObjects().vertexBufferBytes, 0);
}

// The program's pattern: release each buffer right after drawing it while
// it is still the stream source. It must stay readable until unbound.
TEST_F(LifetimeTest, BufferReleasedWhileBoundLivesUntilUnbound) {
    PlainColours();
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0), D3D_OK);
    IDirect3DVertexBuffer9* first = MakeBuffer(ClockwiseTriangle(kRed, kRed, kRed));
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->SetFVF(kFvf), D3D_OK);
    ASSERT_EQ(device_->SetStreamSource(0, first, 0, sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    // The count the caller sees reaches zero, yet the object stays because the device still has it
    // bound. The pointer must not be used by the test after this.
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(d3d9::CountLiveObjects().vertexBuffers, 1) << "bound: not freed yet";

    // Drawing from it again reads its storage (AddressSanitizer would see a
    // freed block); a new buffer made now must not take that storage.
    IDirect3DVertexBuffer9* second = MakeBuffer(FullScreenQuad(kBlue, 0.9f));
    // Wipes the first draw, so the red pixel checked below can come only from the draw made after
    // the Release.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0), D3D_OK);
    // Still reads from the first buffer. Had the second one taken over its storage, the triangle
    // would come out blue.
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    EXPECT_EQ(Rgb(Capture().at(kInsideX, kInsideY)), Rgb(kRed));

    // Binding another buffer ends the hold on the first, which has no references left and is freed
    // at this moment.
    ASSERT_EQ(device_->SetStreamSource(0, second, 0, sizeof(Vertex)), D3D_OK);
    EXPECT_EQ(d3d9::CountLiveObjects().vertexBuffers, 1) << "unbound and unreferenced: freed";
    // 6 vertices of 16 bytes: the second buffer alone.
    EXPECT_EQ(d3d9::CountLiveObjects().vertexBufferBytes, 96);
    // Binding holds the buffer inside the device without touching its count.
    EXPECT_EQ(second->AddRef(), 2u);
    EXPECT_EQ(second->Release(), 1u);
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(d3d9::CountLiveObjects().vertexBuffers, 1);
    // Binding null is how the last hold is dropped while the device lives on.
    ASSERT_EQ(device_->SetStreamSource(0, nullptr, 0, 0), D3D_OK);
    EXPECT_EQ(d3d9::CountLiveObjects().vertexBuffers, 0);
}

// After its last Release the buffer is held by the device alone. If it still held the device in
// return, the two would keep each other alive and both totals would stay at 1.
TEST_F(LifetimeTest, DeviceDeathFreesTheReleasedBoundBuffer) {
    IDirect3DVertexBuffer9* buffer = MakeBuffer(ClockwiseTriangle(kRed, kRed, kRed));
    ASSERT_EQ(device_->SetStreamSource(0, buffer, 0, sizeof(Vertex)), D3D_OK);
    // Rebinding the same buffer keeps it bound, not freed.
    ASSERT_EQ(device_->SetStreamSource(0, buffer, 0, sizeof(Vertex)), D3D_OK);
    EXPECT_EQ(buffer->Release(), 0u);
    EXPECT_EQ(d3d9::CountLiveObjects().vertexBuffers, 1);
    // Drops the fixture's own references, so the device is destroyed here, before the checks, and
    // not in the fixture's clean-up.
    ReleaseAll();
    EXPECT_EQ(d3d9::CountLiveObjects().vertexBuffers, 0);
    EXPECT_EQ(d3d9::CountLiveObjects().devices, 0);
}

// Fills a buffer, releases it, then asks for the same length at once, the request most likely to
// be given the same memory. The new buffer must read as zeros whether or not that happens.
TEST_F(LifetimeTest, ReusedStorageNeverShowsAnEarlierBuffersBytes) {
    for (UINT length : {48u, 992u, 4096u}) {
        IDirect3DVertexBuffer9* buffer = nullptr;
        ASSERT_EQ(device_->CreateVertexBuffer(length, 0, kFvf, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
        void* data = nullptr;
        ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
        // A non-zero pattern over the full length, so any leftover byte can be told from a cleared
        // one.
        std::memset(data, 0xAB, length);
        ASSERT_EQ(buffer->Unlock(), D3D_OK);
        ASSERT_EQ(buffer->Release(), 0u);

        ASSERT_EQ(device_->CreateVertexBuffer(length, 0, kFvf, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
        ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
        const auto* bytes = static_cast<const unsigned char*>(data);
        int stale = 0;
        // Counts the leftovers, so a failure gives one number instead of thousands of messages.
        for (UINT i = 0; i < length; ++i) stale += bytes[i] != 0 ? 1 : 0;
        EXPECT_EQ(stale, 0) << length;
        ASSERT_EQ(buffer->Unlock(), D3D_OK);
        ASSERT_EQ(buffer->Release(), 0u);
    }
}

struct BufferCase {
    const char* name;
    UINT length;
    DWORD usage;
    DWORD fvf;
    D3DPOOL pool;
    // Passes null instead of the address that would receive the buffer.
    bool nullOut;
    // Passes a non-null shared handle pointer, which is refused whatever the handle holds.
    bool sharedHandle;
    // Written out per row because refusals come in two kinds: an invalid call, and out of memory
    // for lengths that are too large.
    HRESULT expected;
    d3d9::Refusal reason;
};

// A refused creation must leave nothing behind: no object, no hold on the device, and a null in
// the caller's pointer where one was given.
TEST_F(LifetimeTest, CreateVertexBufferRefusals) {
    using d3d9::Refusal;
    // A vertex of kFvf takes 16 bytes, so 16 passes and 15 does not. The FVF keeps its number of
    // texture sets from bit 8 up, so 0x900 asks for nine where eight is the limit. Usage 0x200 is
    // the dynamic flag, which the managed pool does not take.
    const BufferCase cases[] = {
        {"one_vertex", 16, 0, kFvf, D3DPOOL_MANAGED, false, false, D3D_OK, Refusal::None},
        {"zero_length", 0, 0, kFvf, D3DPOOL_MANAGED, false, false, D3DERR_INVALIDCALL,
         Refusal::BufferShorterThanVertex},
        {"zero_length_no_fvf", 0, 0, 0, D3DPOOL_MANAGED, false, false, D3DERR_INVALIDCALL,
         Refusal::BufferShorterThanVertex},
        {"less_than_a_vertex", 15, 0, kFvf, D3DPOOL_MANAGED, false, false, D3DERR_INVALIDCALL,
         Refusal::BufferShorterThanVertex},
        {"null_out", 64, 0, kFvf, D3DPOOL_MANAGED, true, false, D3DERR_INVALIDCALL, Refusal::NullOutPointer},
        {"shared_handle", 64, 0, kFvf, D3DPOOL_MANAGED, false, true, D3DERR_INVALIDCALL,
         Refusal::SharedHandleNotSupported},
        {"scratch_pool", 64, 0, kFvf, D3DPOOL_SCRATCH, false, false, D3DERR_INVALIDCALL,
         Refusal::PoolCannotHoldVertexBuffers},
        {"unknown_pool", 64, 0, kFvf, static_cast<D3DPOOL>(7), false, false, D3DERR_INVALIDCALL,
         Refusal::PoolCannotHoldVertexBuffers},
        {"dynamic_managed", 64, 0x200, kFvf, D3DPOOL_MANAGED, false, false, D3DERR_INVALIDCALL,
         Refusal::DynamicInManagedPool},
        {"reserved_fvf_bit", 64, 0, kFvf | 0x1, D3DPOOL_MANAGED, false, false, D3DERR_INVALIDCALL, Refusal::FvfInvalid},
        {"nine_texture_sets", 1024, 0, kFvf | 0x900, D3DPOOL_MANAGED, false, false, D3DERR_INVALIDCALL,
         Refusal::FvfInvalid},
        {"four_gigabytes", 0xFFFFFFFFu, 0, kFvf, D3DPOOL_MANAGED, false, false, E_OUTOFMEMORY, Refusal::BufferTooLarge},
        {"two_gigabytes", 0x80000000u, 0, 0, D3DPOOL_SYSTEMMEM, false, false, E_OUTOFMEMORY, Refusal::BufferTooLarge},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A recognisable non-null value that is not a real object; finding null afterwards proves
        // that the refused call wrote to the pointer.
        IDirect3DVertexBuffer9* buffer = reinterpret_cast<IDirect3DVertexBuffer9*>(0x1);
        HANDLE shared = nullptr;
        EXPECT_EQ(device_->CreateVertexBuffer(c.length, c.usage, c.fvf, c.pool, c.nullOut ? nullptr : &buffer,
                                              c.sharedHandle ? &shared : nullptr),
                  c.expected);
        EXPECT_EQ(TakeRefusal(device_), c.reason);
        if (c.expected == D3D_OK) {
            ASSERT_NE(buffer, nullptr);
            EXPECT_EQ(buffer->Release(), 0u);
        } else if (!c.nullOut) {
            EXPECT_EQ(buffer, nullptr);
        }
        // Holds for accepted rows too, since their buffer was released just above.
        EXPECT_EQ(d3d9::CountLiveObjects().vertexBuffers, 0);
    }
    EXPECT_EQ(device_->AddRef(), 2u) << "refused buffers hold no device reference";
    EXPECT_EQ(device_->Release(), 1u);

    // Valid oddities: no FVF at all, each pool that holds vertex buffers, dynamic in the default pool.
    for (D3DPOOL pool : {D3DPOOL_DEFAULT, D3DPOOL_MANAGED, D3DPOOL_SYSTEMMEM}) {
        IDirect3DVertexBuffer9* buffer = nullptr;
        // Without an FVF there is no vertex size to reach, so a single byte is enough.
        EXPECT_EQ(device_->CreateVertexBuffer(1, 0, 0, pool, &buffer, nullptr), D3D_OK);
        if (buffer != nullptr) {
            EXPECT_EQ(buffer->Release(), 0u);
        }
    }
    IDirect3DVertexBuffer9* dynamic = nullptr;
    // 0x208 is the dynamic flag 0x200 together with write-only 0x8.
    EXPECT_EQ(device_->CreateVertexBuffer(16, 0x208, kFvf, D3DPOOL_DEFAULT, &dynamic, nullptr), D3D_OK);
    if (dynamic != nullptr) {
        EXPECT_EQ(dynamic->Release(), 0u);
    }
}

// Locks are counted: three successful Lock calls allow exactly three Unlock calls, and the fourth
// is refused. A refused Lock adds nothing to that count.
TEST_F(LifetimeTest, LockRangesAndRefusals) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(64, 0, kFvf, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
    EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL) << "not locked";
    EXPECT_EQ(TakeRefusal(device_), d3d9::Refusal::NotLocked) << "a buffer's refusals are its device's";
    EXPECT_EQ(buffer->Lock(0, 0, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(TakeRefusal(device_), d3d9::Refusal::NullOutPointer);

    void* whole = nullptr;
    // Offset 0 and size 0 lock the whole buffer; this address is the base that the later locks are
    // compared with.
    ASSERT_EQ(buffer->Lock(0, 0, &whole, 0), D3D_OK);
    std::memset(whole, 0x11, 64);  // all 64 bytes are ours to write
    void* tail = nullptr;
    ASSERT_EQ(buffer->Lock(16, 0, &tail, 0), D3D_OK);  // size 0: to the end
    EXPECT_EQ(static_cast<char*>(tail), static_cast<char*>(whole) + 16);
    void* middle = nullptr;
    // 60 + 4 = 64: the last four bytes, ending exactly at the buffer's end.
    ASSERT_EQ(buffer->Lock(60, 4, &middle, 0), D3D_OK);
    EXPECT_EQ(static_cast<char*>(middle), static_cast<char*>(whole) + 60);
    EXPECT_EQ(buffer->Unlock(), D3D_OK);
    EXPECT_EQ(buffer->Unlock(), D3D_OK);
    EXPECT_EQ(buffer->Unlock(), D3D_OK);
    EXPECT_EQ(TakeRefusal(device_), d3d9::Refusal::None);
    EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL);
    EXPECT_EQ(TakeRefusal(device_), d3d9::Refusal::NotLocked);

    struct Range {
        UINT offset, size;
        d3d9::Refusal reason;
    };
    constexpr d3d9::Refusal kOutside = d3d9::Refusal::LockRangeOutside;
    // The buffer is 64 bytes long. 56 + 8 = 64 just fits; offset 64 with size 0 means "to the end"
    // and leaves nothing to lock. In 32 bits 8 + 0xFFFFFFF8 wraps to 0 and 0xFFFFFFFF + 2 wraps to
    // 1, so a plain sum would let both through.
    const Range ranges[] = {{56, 8, d3d9::Refusal::None},
                            {64, 0, kOutside},
                            {64, 1, kOutside},
                            {65, 0, kOutside},
                            {0, 65, kOutside},
                            {60, 8, kOutside},
                            {8, 0xFFFFFFF8u, kOutside},
                            {0xFFFFFFFFu, 2, kOutside}};
    for (const Range& r : ranges) {
        SCOPED_TRACE(testing::Message() << r.offset << " + " << r.size);
        // Starts as non-null, so the null expected after a refusal must have been written by Lock.
        void* data = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(buffer->Lock(r.offset, r.size, &data, 0), d3d9::RefusalResult(r.reason));
        EXPECT_EQ(TakeRefusal(device_), r.reason);
        if (r.reason == d3d9::Refusal::None) {
            // Only addresses are compared: the storage has to stay where it was from one lock to
            // the next.
            EXPECT_EQ(static_cast<char*>(data), static_cast<char*>(whole) + r.offset);
            EXPECT_EQ(buffer->Unlock(), D3D_OK);
        } else {
            EXPECT_EQ(data, nullptr);
        }
    }
    EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL) << "refused locks leave nothing to unlock";
    EXPECT_EQ(buffer->Release(), 0u);
}

// The program's frame: 30 small buffers made, filled, drawn and released.
// Once the device has warmed up, that allocates nothing.
TEST_F(LifetimeTest, SteadyFramesAllocateNothing) {
    PlainColours();
    const std::vector<Vertex> strip = {
        {-0.5f, -0.5f, 0.5f, kRed}, {-0.5f, 0.5f, 0.5f, kRed}, {0.5f, -0.5f, 0.5f, kRed}, {0.5f, 0.5f, 0.5f, kRed}};
    // D3D_OK is zero, so OR-ing the results together stays zero only if every call succeeded. This
    // keeps test macros, which may allocate, out of the counted frames.
    HRESULT failures = D3D_OK;
    const auto frame = [&] {
        HRESULT hr = device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0);
        hr |= device_->BeginScene();
        hr |= device_->SetFVF(kFvf);
        for (int piece = 0; piece < 30; ++piece) {
            // Sizes vary as the sphere's caps and bands do.
            const UINT vertices = piece % 2 == 0 ? 4 : 62;
            IDirect3DVertexBuffer9* buffer = nullptr;
            hr |= device_->CreateVertexBuffer(vertices * sizeof(Vertex), 0, kFvf, D3DPOOL_MANAGED, &buffer, nullptr);
            // Leaves early when creation failed, since the Lock below would go through a null
            // pointer.
            if (buffer == nullptr) return D3DERR_INVALIDCALL;
            void* data = nullptr;
            hr |= buffer->Lock(0, 0, &data, 0);
            for (UINT v = 0; v < vertices; ++v) {
                // Repeats the four corners of the square to fill the buffer; the draw below uses
                // the first four vertices whatever the size.
                std::memcpy(static_cast<Vertex*>(data) + v, &strip[v % 4], sizeof(Vertex));
            }
            hr |= buffer->Unlock();
            hr |= device_->SetStreamSource(0, buffer, 0, sizeof(Vertex));
            hr |= device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
            // Released while bound, so the buffer is freed when the next piece is bound. The last
            // one stays bound into the following frame.
            buffer->Release();
        }
        hr |= device_->EndScene();
        return hr;
    };
    // Two frames to warm up: the first starts with nothing bound, while the second starts, like
    // the frames counted later, with the previous frame's last buffer still bound.
    failures |= frame();
    failures |= frame();
    // Reset before the flag is raised, so that only the next two frames are counted.
    g_allocations = 0;
    g_counting = true;
    failures |= frame();
    failures |= frame();
    // Switched off before the checks, because reporting a result may itself allocate.
    g_counting = false;
    EXPECT_EQ(failures, D3D_OK);
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(d3d9::CountLiveObjects().vertexBuffers, 1) << "the last one, still bound";
    // Shows that the frames really drew, so the zero count does not come from frames that did no
    // work.
    EXPECT_EQ(Rgb(Capture().at(kInsideX, kInsideY)), Rgb(kRed));
}

}  // namespace
}  // namespace d3d9_test
