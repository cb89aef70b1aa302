// The Linux value store's caches and heuristics, each on its own: what each
// remembers, when it forgets, and that what it answers stays right when the
// thing it remembers changes.
#if !defined(_WIN32)

#include "refdriver/posix/client_name_cache.h"
#include "refdriver/posix/deferred_row_deletes.h"
#include "refdriver/posix/overlay_volumes.h"
#include "refdriver/posix/read_offers.h"
#include "refdriver/posix/recorded_file_handle.h"
#include "refdriver/posix/too_large_volumes.h"
#include "refdriver_linux_store_fixture.h"

#include <sys/stat.h>

#include <string>

namespace attrclient::refdriver::testing {
namespace {

using posix::kContentBytes;
using posix::kFirstReadBytes;

Units UnitsOfText(const std::u16string& text) {
    return {reinterpret_cast<const char16*>(text.data()), static_cast<std::uint32_t>(text.size())};
}

TEST(ReadOffers, OffersLessAfterSmallValuesAndEverythingAfterOneThatDidNotFit) {
    posix::ReadOffers offers;
    EXPECT_EQ(offers.First(), kFirstReadBytes);
    EXPECT_FALSE(offers.IntoSinkRoom(offers.First())) << "a small read is cheaper to copy";

    for (std::uint32_t i = 0; i < posix::kReadsBeforeSmallerOffer; ++i) offers.Learn(100);
    EXPECT_EQ(offers.First(), 256u) << "twice the largest recent content, in powers of two";
    // Too small after all: the usual room, then room for any value; the usual
    // room stays the first offer.
    EXPECT_EQ(offers.AfterTooSmall(256), kFirstReadBytes);
    EXPECT_EQ(offers.AfterTooSmall(kFirstReadBytes), kContentBytes);
    EXPECT_TRUE(offers.IntoSinkRoom(kContentBytes));
    offers.Learn(100);
    EXPECT_EQ(offers.First(), kFirstReadBytes);

    // One value larger than the usual room: the next read offers room for any,
    // into the sink's room; a kilobyte or more goes there too.
    offers.Learn(kFirstReadBytes + 1);
    EXPECT_EQ(offers.First(), kContentBytes);
    offers.Learn(posix::ReadOffers::kRoomWorthBytes);
    EXPECT_EQ(offers.First(), kFirstReadBytes);
    EXPECT_TRUE(offers.IntoSinkRoom(offers.First()));
    offers.Learn(10);
    EXPECT_FALSE(offers.IntoSinkRoom(offers.First()));
}

TEST(ClientNameCache, GivesEachClientsOwnNameWhicheverWasAskedBefore) {
    // Clients that differ in their last unit only, short and past what is kept.
    const std::u16string clients[] = {u"alpha", u"alphb", std::u16string(70, u'c') + u"1",
                                      std::u16string(70, u'c') + u"2", u""};
    posix::ClientNameCache cache;
    for (const auto& first : clients) {
        for (const auto& second : clients) {
            cache.For(UnitsOfText(first));
            const posix::AttributeName& got = cache.For(UnitsOfText(second));
            posix::AttributeName fresh;
            fresh.SetClient(UnitsOfText(second));
            EXPECT_EQ(std::string(got.clientPart(), got.clientPartLength()),
                      std::string(fresh.clientPart(), fresh.clientPartLength()));
            EXPECT_EQ(got.clientFits(), fresh.clientFits());
        }
    }
}

TEST(TooLargeVolumes, SkipsOffersOfLargeValuesOnAVolumeThatRefusedOneButNowAndThen) {
    posix::TooLargeVolumes volumes;
    constexpr std::uint32_t kLarge = posix::TooLargeVolumes::kBlockBytes;
    EXPECT_TRUE(volumes.MayFit(7, kLarge));
    volumes.Learn(7, kLarge - 1);
    EXPECT_TRUE(volumes.MayFit(7, kLarge)) << "a value smaller than a block teaches nothing";
    volumes.Learn(7, kLarge);
    int offered = 0;
    for (std::uint32_t i = 0; i < 2 * posix::TooLargeVolumes::kOfferEvery; ++i) offered += volumes.MayFit(7, kLarge);
    EXPECT_EQ(offered, 2) << "one in kOfferEvery, in case the volume changed";
    EXPECT_TRUE(volumes.MayFit(7, kLarge - 1));
    EXPECT_TRUE(volumes.MayFit(8, kLarge)) << "another volume";
}

TEST(RecordedFileHandle, CoversOnlyTheFileNotedLast) {
    posix::RecordedFileHandle recorded;
    const FileIdentity a{1, 2, 3}, b{1, 2, 4};
    EXPECT_FALSE(recorded.Covers(a));
    recorded.Note(a);
    EXPECT_TRUE(recorded.Covers(a));
    EXPECT_FALSE(recorded.Covers(b)) << "another guard is another file";
    recorded.Note(b);
    EXPECT_FALSE(recorded.Covers(a));
}

TEST(OverlayVolumes, AsksEachVolumeOnceAndRemembersTheAnswer) {
    TempFolder folder;
    const int fd = folder.Open("file");
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    posix::OverlayVolumes volumes;
    bool overlay = true;
    ASSERT_EQ(volumes.IsOverlay(posix::FileRef::OwnDescriptor(static_cast<std::uint32_t>(fd)), st.st_dev, &overlay), 0);
    EXPECT_FALSE(overlay) << "the temporary folder is no overlay";
    close(fd);
    // Asked again for that volume, through a descriptor no longer open: the
    // answer remembered, no system call. Another volume is asked, and fails.
    overlay = true;
    EXPECT_EQ(volumes.IsOverlay(posix::FileRef::OwnDescriptor(static_cast<std::uint32_t>(fd)), st.st_dev, &overlay), 0);
    EXPECT_FALSE(overlay);
    EXPECT_NE(volumes.IsOverlay(posix::FileRef::OwnDescriptor(static_cast<std::uint32_t>(fd)), st.st_dev + 1, &overlay),
              0);
}

TEST(DeferredRowDeletes, DeletesTheRowsKeptOnlyWhenTheirTransactionCommits) {
    EXPECT_TRUE(posix::DeferredRowDeletes::ReclaimDue(64));
    EXPECT_TRUE(posix::DeferredRowDeletes::ReclaimDue(128));
    EXPECT_FALSE(posix::DeferredRowDeletes::ReclaimDue(63));
    EXPECT_FALSE(posix::DeferredRowDeletes::ReclaimDue(65));

    TempFolder folder;
    posix::Database database;
    database.UseFolder(folder.path().c_str());
    ASSERT_EQ(database.Open(true), StoreStatus::Ok);
    const FileIdentity file{1, 2, 3};
    const std::u16string client = u"tests", name = u"V";
    const unsigned char bytes[] = {1, 2, 3};
    ValueChange change{UnitsOfText(name), kTypeBinary, bytes, sizeof bytes};
    std::int64_t rows[3] = {};
    {
        posix::Database::WriteTransaction transaction(database, false);
        for (std::int64_t& row : rows)
            ASSERT_EQ(database.InsertHeld(file, UnitsOfText(client), change, &row), StoreStatus::Ok);
        ASSERT_EQ(transaction.Commit(), StoreStatus::Ok);
    }
    const auto present = [&](std::int64_t row) {
        class Ignore final : public IValueSink {
        public:
            StoreStatus Take(Units, std::int8_t, const void*, std::uint32_t) override { return StoreStatus::Ok; }
        } ignore;
        bool found = false;
        EXPECT_EQ(database.GetHeld(row, file, UnitsOfText(client), UnitsOfText(name), ignore, &found),
                  StoreStatus::Ok);
        return found;
    };

    posix::DeferredRowDeletes deferred;
    deferred.Add(rows[0], file);
    deferred.Add(rows[1], file);
    {
        // Rolled back: the rows stay, and so does the list.
        posix::Database::WriteTransaction transaction(database, false);
        ASSERT_EQ(deferred.DeleteWithin(database), StoreStatus::Ok);
    }
    EXPECT_TRUE(present(rows[0]));
    EXPECT_FALSE(deferred.empty());
    ASSERT_EQ(deferred.DeleteNow(database), StoreStatus::Ok);
    EXPECT_TRUE(deferred.empty());
    EXPECT_FALSE(present(rows[0]));
    EXPECT_FALSE(present(rows[1]));
    EXPECT_TRUE(present(rows[2])) << "a row not kept for deletion stays";

    for (std::uint32_t i = 0; i < posix::DeferredRowDeletes::kMaxPending; ++i) deferred.Add(rows[2], file);
    EXPECT_TRUE(deferred.full());
    {
        posix::Database::WriteTransaction transaction(database, false);
        ASSERT_EQ(deferred.DeleteWithin(database), StoreStatus::Ok);
        ASSERT_EQ(transaction.Commit(), StoreStatus::Ok);
        deferred.Committed();
    }
    EXPECT_TRUE(deferred.empty());
    EXPECT_FALSE(present(rows[2]));
}

}  // namespace
}  // namespace attrclient::refdriver::testing

#endif
