#pragma once
// The IP Helper calls the PAN application makes, over the caller's network namespace: the
// interface table (bDescr is the interface's alias, else its name), the IPv4 address table, the
// IPv4 routes of the main table (read, added and deleted through rtnetlink) and the forwarding
// switch. Addresses and masks are in network byte order, as on Windows.
#include "platform/win32/windows.h"

inline constexpr DWORD MAXLEN_PHYSADDR = 8;
inline constexpr DWORD MAXLEN_IFDESCR = 256;
inline constexpr DWORD MAX_INTERFACE_NAME_LEN = 256;

struct MIB_IFROW {
    WCHAR wszName[MAX_INTERFACE_NAME_LEN];
    DWORD dwIndex;
    DWORD dwType;
    DWORD dwMtu;
    DWORD dwSpeed;
    DWORD dwPhysAddrLen;
    BYTE bPhysAddr[MAXLEN_PHYSADDR];
    DWORD dwAdminStatus;
    DWORD dwOperStatus;
    DWORD dwLastChange;
    DWORD dwInOctets;
    DWORD dwInUcastPkts;
    DWORD dwInNUcastPkts;
    DWORD dwInDiscards;
    DWORD dwInErrors;
    DWORD dwInUnknownProtos;
    DWORD dwOutOctets;
    DWORD dwOutUcastPkts;
    DWORD dwOutNUcastPkts;
    DWORD dwOutDiscards;
    DWORD dwOutErrors;
    DWORD dwOutQLen;
    DWORD dwDescrLen;
    BYTE bDescr[MAXLEN_IFDESCR];
};
struct MIB_IFTABLE {
    DWORD dwNumEntries;
    MIB_IFROW table[1];
};
using PMIB_IFTABLE = MIB_IFTABLE*;

struct MIB_IPADDRROW {
    DWORD dwAddr;
    DWORD dwIndex;
    DWORD dwMask;
    DWORD dwBCastAddr;
    DWORD dwReasmSize;
    unsigned short unused1;
    unsigned short wType;
};
struct MIB_IPADDRTABLE {
    DWORD dwNumEntries;
    MIB_IPADDRROW table[1];
};
using PMIB_IPADDRTABLE = MIB_IPADDRTABLE*;

// One IPv4 route. Only the main routing table is shown; metric 1 is the route's priority.
struct MIB_IPFORWARDROW {
    DWORD dwForwardDest;
    DWORD dwForwardMask;
    DWORD dwForwardPolicy;
    DWORD dwForwardNextHop;
    DWORD dwForwardIfIndex;
    DWORD dwForwardType;  // 3 direct, 4 indirect (through a gateway)
    DWORD dwForwardProto;
    DWORD dwForwardAge;
    DWORD dwForwardNextHopAS;
    DWORD dwForwardMetric1;
    DWORD dwForwardMetric2;
    DWORD dwForwardMetric3;
    DWORD dwForwardMetric4;
    DWORD dwForwardMetric5;
};
using PMIB_IPFORWARDROW = MIB_IPFORWARDROW*;
struct MIB_IPFORWARDTABLE {
    DWORD dwNumEntries;
    MIB_IPFORWARDROW table[1];
};
using PMIB_IPFORWARDTABLE = MIB_IPFORWARDTABLE*;

inline constexpr DWORD MIB_IP_FORWARDING = 1;
inline constexpr DWORD MIB_IP_NOT_FORWARDING = 2;

// Only dwForwarding and dwDefaultTTL are filled; the counters stay 0.
struct MIB_IPSTATS {
    DWORD dwForwarding;
    DWORD dwDefaultTTL;
    DWORD dwInReceives;
    DWORD dwInHdrErrors;
    DWORD dwInAddrErrors;
    DWORD dwForwDatagrams;
    DWORD dwInUnknownProtos;
    DWORD dwInDiscards;
    DWORD dwInDelivers;
    DWORD dwOutRequests;
    DWORD dwRoutingDiscards;
    DWORD dwOutDiscards;
    DWORD dwOutNoRoutes;
    DWORD dwReasmTimeout;
    DWORD dwReasmReqds;
    DWORD dwReasmOks;
    DWORD dwReasmFails;
    DWORD dwFragOks;
    DWORD dwFragFails;
    DWORD dwFragCreates;
    DWORD dwNumIf;
    DWORD dwNumAddr;
    DWORD dwNumRoutes;
};
using PMIB_IPSTATS = MIB_IPSTATS*;

extern "C" {

// NO_ERROR, or ERROR_INSUFFICIENT_BUFFER with *size set to what the table needs.
DWORD WINAPI GetIfTable(PMIB_IFTABLE table, PULONG size, BOOL order);
DWORD WINAPI GetIpAddrTable(PMIB_IPADDRTABLE table, PULONG size, BOOL order);
// Sorted by destination when order is TRUE.
DWORD WINAPI GetIpForwardTable(PMIB_IPFORWARDTABLE table, PULONG size, BOOL order);
// NO_ERROR; ERROR_ACCESS_DENIED without the right to change routes; ERROR_INVALID_PARAMETER for
// an interface index that does not exist; ERROR_NOT_FOUND (delete) for a route not there.
DWORD WINAPI CreateIpForwardEntry(PMIB_IPFORWARDROW route);
DWORD WINAPI DeleteIpForwardEntry(PMIB_IPFORWARDROW route);
DWORD WINAPI GetIpStatistics(PMIB_IPSTATS statistics);

}  // extern "C"
