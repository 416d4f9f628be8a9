#pragma once

#include "briskoplatform_export.h"

#include <QtGlobal>

#include <cstddef>

// The coin-and-note machine's driver interface: the vendor's functions and records, served by
// one of two backends chosen by BRISKO_CASH_DRIVER. Unset: no device (the open reports 20,
// every other call is inert), so a deployed station never takes a fake payment. "sim": the
// simulator (tools/cashsim) listening on the local socket BRISKO_CASH_SIM. Every call is one
// blocking request line and one answer line (2 s at most, no events processed). When the link
// is lost the open reports 1167, LastPayStatus -3, the totals keep their last values and no
// units are reported, until the next open connects again.
//
// Beyond the fields the station has always read, every unit reports its serial number (0 when
// it has none), and every dispenser the coins it has paid since the machine was reset, so
// that the station can book what each unit moved and tell one machine from another.

struct CashDenomination
{
    qint32 value;   // face value in cents
    qint32 inhibit; // 1 refuses this denomination
    qint32 counter; // changes with each accepted item
    qint32 reserved[5];
};

struct AcceptorBlock
{
    enum { MaxDenominations = 256 };
    qint32 unitType; // top byte: family, 0x02 coins, 0x12 the note family refused high
    qint32 serialNumber;
    qint32 entryCount;
    qint32 reserved1[5];
    CashDenomination denomination[MaxDenominations];
    char reserved2[12];

    int family() const { return int((quint32(unitType) >> 24) & 0xff); }
    // The entry count as far as the record can hold it.
    int denominations() const { return qBound(0, int(entryCount), int(MaxDenominations)); }
};

struct DispenserBlock
{
    // Count: coins paid by this dispenser, a running count.
    enum { SerialNumber = 1, Value = 4, Count = 5, Inhibit = 6, CoinCountStatus = 9 };
    qint32 element[12];
};

static_assert(sizeof(CashDenomination) == 32, "denomination record");
static_assert(offsetof(AcceptorBlock, unitType) == 0, "acceptor unit type");
static_assert(offsetof(AcceptorBlock, serialNumber) == 4, "acceptor serial number");
static_assert(offsetof(AcceptorBlock, entryCount) == 8, "acceptor entry count");
static_assert(offsetof(AcceptorBlock, denomination) == 32, "acceptor denominations");
static_assert(offsetof(CashDenomination, inhibit) == 4, "denomination inhibit");
static_assert(offsetof(CashDenomination, counter) == 8, "denomination counter");
static_assert(sizeof(AcceptorBlock) == 8236, "acceptor record");
static_assert(sizeof(DispenserBlock) == 48, "dispenser record");

enum { CashDriverVersion = 0x10006 };

PLATFORM_EXPORT int OpenMHEVersion(int version);
PLATFORM_EXPORT void EnableInterface();
PLATFORM_EXPORT void DisableInterface();
PLATFORM_EXPORT int CurrentValue();
PLATFORM_EXPORT int CurrentPaid();
PLATFORM_EXPORT void PayOut(int cents);
PLATFORM_EXPORT int LastPayStatus();
PLATFORM_EXPORT int ReadAcceptorDetails(int index, AcceptorBlock *block);
PLATFORM_EXPORT void WriteAcceptorDetails(int index, AcceptorBlock *block);
PLATFORM_EXPORT int ReadDispenserDetails(int index, DispenserBlock *block);
PLATFORM_EXPORT void WriteDispenserDetails(int index, DispenserBlock *block);

// Drops the simulator link and reads BRISKO_CASH_DRIVER again (tests switch backends).
PLATFORM_EXPORT void resetCashDriver();
