#pragma once

// The installed loggers (TUnitV4) with their channels, and the device lists (TUnitListV4).
//
// Threads: the installed list is read by the communication, import, report and GUI threads and
// changed by loading (controller), adoption (installation) and data-file import (new devices).
// The list's mutex guards its membership and counters; readers take snapshots of device
// pointers. Devices are never freed while the program runs (deleted ones only get a flag), except
// by Clear on the scanner's scratch list, which only the installation uses. A device's channel
// lists are fixed when it is created. Fields that other threads read while the GUI edits them are
// atomics, and texts are read and written under the owning object's mutex.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/Alarms.h"
#include "model/TypeCatalog.h"
#include "storage/MainDB.h"

namespace quillo {

class TUnitV4;

class TInUnitV4 {
public:
    TInUnitV4(TUnitV4& device, const TPomRegV4& reg, std::int32_t idLogDev);

    TUnitV4& Device() const { return device_; }
    const TPomRegV4& SourceRegister() const { return source_; }
    // Copied register fields that never change.
    std::int32_t ChannelBit() const { return reg_.ChannelBit; }
    std::uint16_t ValueRegister() const { return reg_.ValueRegister; }
    std::int32_t ValueKind() const { return reg_.ValueKind; }
    std::int32_t DecimalsRegister() const { return reg_.DecimalsRegister; }
    bool FixedDecimals() const { return reg_.FixedDecimals; }

    std::int32_t IDLogDev() const { return idLogDev_.load(); }
    void SetIDLogDev(std::int32_t id) { idLogDev_.store(id); }
    std::int32_t IDReg() const { return reg_.ChannelBit; }

    std::string Name() const;
    void SetName(const std::string& name);
    std::string Unit() const;
    void SetUnit(const std::string& unit);
    // -1 until the device reported its decimals, then 10^d.
    std::int32_t DecimalDivisor() const { return divisor_.load(); }
    void SetDecimalDivisor(std::int32_t divisor) { divisor_.store(divisor); }
    // Decimals to show for the channel's divisor.
    int DisplayDecimals() const;

    bool Deleted() const { return deleted_.load(); }
    void SetDeleted(bool deleted) { deleted_.store(deleted); }
    std::uint8_t UState() const { return ustate_.load(); }
    void SetUState(std::uint8_t state) { ustate_.store(state); }
    bool Disabled() const { return UState() == 1; }
    double MinValue() const { return min_.load(); }
    double MaxValue() const { return max_.load(); }
    void SetRange(double min, double max);
    std::int32_t NoCol() const { return noCol_.load(); }
    void SetNoCol(std::int32_t col) { noCol_.store(col); }

    // Counts current readings since the communication thread last reset it.
    int FreshCount() const { return fresh_.load(); }
    void IncFresh() { fresh_.fetch_add(1); }
    void ResetFresh() { fresh_.store(0); }

    // Runtime state; the only state has identifier 0.
    double StateValue(std::int32_t id) const;
    std::int32_t StateStatus(std::int32_t id) const;
    TDateTime StateTime(std::int32_t id) const;
    int SetStateValue(std::int32_t id, double value);
    int SetStateStatus(std::int32_t id, std::int32_t status);
    int SetStateTime(std::int32_t id, TDateTime time);
    TInUnitStateV4& State() { return *states_.front(); }
    const TInUnitStateV4& State() const { return *states_.front(); }

    TalarmMaker& Alarms() { return alarms_; }
    const TalarmMaker& Alarms() const { return alarms_; }

    // Row values as stored in LogDevs (alarms as XML).
    TrawLogUnit ToRaw() const;
    void TakeRaw(const TrawLogUnit& row);

private:
    TInUnitStateV4* FindState(std::int32_t id) const;

    TUnitV4& device_;
    const TPomRegV4& source_;
    const TPomRegV4 reg_;
    mutable std::mutex mutex_;  // name and unit
    std::string name_;
    std::string unit_;
    std::atomic<std::int32_t> idLogDev_;
    std::atomic<std::int32_t> divisor_;
    std::atomic<bool> deleted_{false};
    std::atomic<std::uint8_t> ustate_{0};
    std::atomic<double> min_{0};
    std::atomic<double> max_{0};
    std::atomic<std::int32_t> noCol_{0};
    std::atomic<int> fresh_{0};
    std::vector<std::unique_ptr<TInUnitStateV4>> states_;
    TalarmMaker alarms_;
};

class TOutUnitV4 {
public:
    TOutUnitV4(TUnitV4& device, const TOutRegV4& reg);

    TUnitV4& Device() const { return device_; }
    const TOutRegV4& Register() const { return reg_; }
    std::int32_t IDLogDev() const { return idLogDev_.load(); }
    void SetIDLogDev(std::int32_t id) { idLogDev_.store(id); }
    std::string Name() const;
    void SetName(const std::string& name);
    bool Deleted() const { return deleted_.load(); }
    void SetDeleted(bool deleted) { deleted_.store(deleted); }
    std::int32_t IDInDev() const { return idInDev_.load(); }
    void SetIDInDev(std::int32_t id) { idInDev_.store(id); }
    bool StdPoint() const { return stdPoint_.load(); }
    void SetStdPoint(bool value) { stdPoint_.store(value); }
    std::int32_t PosPoint() const { return posPoint_.load(); }
    void SetPosPoint(std::int32_t value) { posPoint_.store(value); }

    TrawLogUnit ToRaw() const;
    void TakeRaw(const TrawLogUnit& row);

private:
    TUnitV4& device_;
    const TOutRegV4 reg_;
    mutable std::mutex mutex_;
    std::string name_;
    std::atomic<std::int32_t> idLogDev_{0};
    std::atomic<bool> deleted_{false};
    std::atomic<std::int32_t> idInDev_{0};
    std::atomic<bool> stdPoint_{true};
    std::atomic<std::int32_t> posPoint_{0};
};

class TOtherV4 {
public:
    explicit TOtherV4(const TOtherRegV4& reg) : reg_(reg) {}
    const TOtherRegV4& Register() const { return reg_; }
    std::uint16_t Value() const { return value_.load(); }
    void SetValue(std::uint16_t v) { value_.store(v); }

private:
    const TOtherRegV4 reg_;
    std::atomic<std::uint16_t> value_{0};
};

// The rows of a device and its channels (in the device's channel order): what a device is
// stored as, and what memory goes back to when a change could not be stored.
struct TUnitRows {
    TrawUnit device;
    std::vector<TrawLogUnit> inputs;
    std::vector<TrawLogUnit> outputs;
};

class TUnitV4 {
public:
    TUnitV4(TmainDB* db, std::int32_t address, std::int32_t id, const TTypeV4& type);

    TmainDB* Database() const { return db_; }
    std::int32_t IDPhDev() const { return id_.load(); }
    std::int32_t IDType() const { return type_.ID(); }
    const TTypeV4& Type() const { return type_; }
    std::string Name() const;
    void SetName(const std::string& name);
    std::int32_t Address() const { return address_.load(); }
    void SetAddress(std::int32_t address) { address_.store(address); }
    std::int32_t SerialNumber() const { return serial_.load(); }
    void SetSerialNumber(std::int32_t serial) { serial_.store(serial); }
    bool Deleted() const { return deleted_.load(); }
    TDateTime DateAdd() const { return dateAdd_.load(); }
    TDateTime DateDel() const { return dateDel_.load(); }

    void MarkDeleted();
    // Takes the stored LogDevs rows of this device into the matching channels.
    int LoadChannels();
    // Writes the device and all its channels (deleted ones included), all or nothing; 0 or -1.
    int Store();

    // The device as it would be stored now.
    TUnitRows Rows() const;
    // The rows of this device removed: the device and every channel marked deleted (a device
    // removed already keeps its removal date).
    TUnitRows DeletedRows() const;
    // The rows of this removed device brought back at address: the device and the channels its
    // removal marked, with their identifiers, names, units and ranges.
    TUnitRows RestoredRows(std::int32_t address) const;
    // Writes these rows of this device, all or nothing; 0 or -1 (the database's LastError says why).
    int StoreRows(const TUnitRows& rows) const;
    // Memory takes these rows (address, flags, dates, names, units, ranges); the channels' alarm
    // settings stay as they are.
    void TakeRows(const TUnitRows& rows);

    // A logger found by a scan that brings a removed device back (its identifier), 0 when it is
    // to be installed as a new device.
    std::int32_t RestoreOf() const { return restoreOf_.load(); }
    void SetRestoreOf(std::int32_t idPhDev) { restoreOf_.store(idPhDev); }

    const std::vector<std::unique_ptr<TInUnitV4>>& AllInputs() const { return inputs_; }
    std::vector<TInUnitV4*> Inputs(bool includeDeleted = false, bool includeDisabled = false) const;
    const std::vector<std::unique_ptr<TOutUnitV4>>& AllOutputs() const { return outputs_; }
    std::vector<TOutUnitV4*> Outputs(bool includeDeleted = false) const;
    const std::vector<std::unique_ptr<TOtherV4>>& Others() const { return others_; }
    TInUnitV4* FindInput(std::int32_t idReg) const;
    TOutUnitV4* FindOutput(std::int32_t idLogDev) const;
    // 1 a non-deleted input channel of this device, 2 a non-deleted output channel, -1 otherwise.
    int ChannelKind(const void* channel) const;

    TrawUnit ToRaw() const;
    // Takes the stored row: flags, dates, a non-empty name, the serial number.
    void TakeRaw(const TrawUnit& row);

private:
    friend class TUnitListV4;
    void Renumber(std::int32_t id);

    TmainDB* db_;
    const TTypeV4& type_;
    std::atomic<std::int32_t> id_;
    std::atomic<std::int32_t> address_;
    std::atomic<std::int32_t> serial_{0};
    std::atomic<bool> deleted_{false};
    std::atomic<std::int32_t> restoreOf_{0};
    std::atomic<TDateTime> dateAdd_;
    std::atomic<TDateTime> dateDel_{0};
    mutable std::mutex mutex_;  // name
    std::string name_;
    std::vector<std::unique_ptr<TInUnitV4>> inputs_;
    std::vector<std::unique_ptr<TOutUnitV4>> outputs_;
    std::vector<std::unique_ptr<TOtherV4>> others_;
};

class TUnitListV4 {
public:
    TUnitListV4(TmainDB* db, const TTypeListV4& types);

    // Loads every stored device with its channels (appending to the list); 0 or -1.
    int LoadAll();
    TUnitV4& AddNew(const TTypeV4& type, std::int32_t address);
    // Unknown words give the unsupported type.
    TUnitV4& AddFromTypeWord(std::int32_t typeWord, std::int32_t address);
    // Takes over a device made in another list: new device identifier, channel identifiers
    // renumbered over its non-deleted inputs, new output identifiers.
    TUnitV4& Adopt(std::unique_ptr<TUnitV4> device);
    // Takes a device out of this list (for adoption elsewhere); nullptr when it is not here.
    std::unique_ptr<TUnitV4> Release(const TUnitV4* device);
    // Takes over these devices of from as Adopt does, but only when store succeeds: store runs
    // under this list's lock once the devices carry the identifiers they will have here (it is
    // to store them, and whatever goes with them). Its result is returned; when it is not 0
    // nothing is taken over and this list is as it was.
    int AdoptStored(TUnitListV4& from, const std::vector<TUnitV4*>& devices,
                    const std::function<int()>& store);
    // The removed device that a logger found with this serial number and type brings back:
    // nullptr when the serial number is 0 or a device that is not removed has it. The latest
    // removed one when there are several.
    TUnitV4* RemovedDeviceFor(std::int32_t serial, std::int32_t idType) const;

    // Searching from the last device to the first.
    TUnitV4* FindByAddress(std::int32_t address, bool includeDeleted = false) const;
    TUnitV4* FindBySerial(std::int32_t serial, bool includeDeleted = false) const;
    // A channel of a removed device is found too (its records in the month files still name it,
    // and reports read them) unless the caller leaves such devices out; an installed device's
    // channel goes first.
    TInUnitV4* FindInputById(std::int32_t idLogDev, bool includeDeletedDevices = true) const;
    TUnitV4* FindById(std::int32_t idPhDev) const;

    int StoreAll();
    // Frees every device: only for a list whose devices no other thread holds.
    void Clear();

    std::vector<TUnitV4*> Devices(bool includeDeleted = false) const;
    // Input channels of all non-deleted devices, in list order.
    std::vector<TInUnitV4*> AllInputs(bool includeDeleted = false, bool includeDisabled = false) const;
    std::size_t Count() const;
    std::int32_t NextID() const;
    // The scanner's scratch list numbers its finds as the installed list will.
    void SetNextID(std::int32_t id);
    const TTypeListV4& Types() const { return types_; }

private:
    TUnitV4& Append(std::unique_ptr<TUnitV4> device);

    TmainDB* db_;
    const TTypeListV4& types_;
    mutable std::recursive_mutex mutex_;
    std::vector<std::unique_ptr<TUnitV4>> devices_;
    std::int32_t lastOutputId_ = 0;
    std::int32_t nextId_ = 1;
};

}  // namespace quillo
