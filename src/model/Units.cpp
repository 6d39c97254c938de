/*
 * Holds the in-memory model of installed devices and their channels, and moves it to and from
 * database rows. A TUnitV4 is built from a catalogue type, with one input per measurement
 * register, one output per output register and one other per other register. Each channel turns
 * into a TrawLogUnit and back through ToRaw and TakeRaw, and the device groups those into
 * TUnitRows for storing, deleting and restoring. TUnitListV4 owns the devices under its mutex,
 * loads them from the database and moves them between lists. It hands out device identifiers from
 * nextId_ and output identifiers from lastOutputId_. Deleted devices stay in the list, flagged,
 * and several lookups skip them unless asked.
 */
#include "Units.h"

#include <algorithm>
#include <cstdio>

#include "core/Identifiers.h"
#include "core/Numbers.h"
#include "core/Tr.h"

namespace quillo {
namespace {

// Gives "base (id)", e.g. "Input 3 (12)" for input 3 of device 12. snprintf cuts anything past the
// buffer.
std::string NameWithId(const std::string& base, std::int32_t id) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s (%d)", base.c_str(), id);
    return buf;
}

}  // namespace

// ---- TInUnitV4

TInUnitV4::TInUnitV4(TUnitV4& device, const TPomRegV4& reg, std::int32_t idLogDev)
    : device_(device),
      source_(reg),
      reg_(reg),
      name_(NameWithId(reg.Name, device.IDPhDev())),
      unit_(reg.Unit),
      idLogDev_(idLogDev),
      divisor_(reg.DecimalDivisor) {
    // Every input starts with one state, identifier 0. For any identifier not held, the State
    // getters give 0 and the setters -1.
    states_.push_back(std::make_unique<TInUnitStateV4>(0));
}

std::string TInUnitV4::Name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void TInUnitV4::SetName(const std::string& name) {
    std::lock_guard lock(mutex_);
    name_ = name;
}

std::string TInUnitV4::Unit() const {
    std::lock_guard lock(mutex_);
    return unit_;
}

void TInUnitV4::SetUnit(const std::string& unit) {
    std::lock_guard lock(mutex_);
    unit_ = unit;
}

// Derived from the current divisor on each call, so it follows SetDecimalDivisor. A catalogue
// input starts with divisor -1 until the device's decimals are known.
int TInUnitV4::DisplayDecimals() const {
    return DecimalsForDivisor(DecimalDivisor());
}

void TInUnitV4::SetRange(double min, double max) {
    min_.store(min);
    max_.store(max);
}

// Linear search; the first state with the identifier wins.
TInUnitStateV4* TInUnitV4::FindState(std::int32_t id) const {
    for (const auto& s : states_)
        if (s->ID() == id) return s.get();
    return nullptr;
}

double TInUnitV4::StateValue(std::int32_t id) const {
    const auto* s = FindState(id);
    return s ? s->Reading().Value : 0.0;
}

std::int32_t TInUnitV4::StateStatus(std::int32_t id) const {
    const auto* s = FindState(id);
    return s ? s->Reading().Status : 0;
}

TDateTime TInUnitV4::StateTime(std::int32_t id) const {
    const auto* s = FindState(id);
    return s ? s->Reading().Time : 0.0;
}

int TInUnitV4::SetStateValue(std::int32_t id, double value) {
    auto* s = FindState(id);
    if (!s) return -1;
    s->SetValue(value);
    return 0;
}

int TInUnitV4::SetStateStatus(std::int32_t id, std::int32_t status) {
    auto* s = FindState(id);
    if (!s) return -1;
    s->SetStatus(status);
    return 0;
}

int TInUnitV4::SetStateTime(std::int32_t id, TDateTime time) {
    auto* s = FindState(id);
    if (!s) return -1;
    s->SetTime(time);
    return 0;
}

// Input rows carry IDInDev -1 and StdPoint false. LoadChannels relies on IDInDev -1 to tell input
// rows from output rows. The alarms are written into the row through TinUnitAlarmXMLstor.
TrawLogUnit TInUnitV4::ToRaw() const {
    TrawLogUnit row;
    row.DelFlag = Deleted();
    row.UState = UState();
    row.IDLogDev = IDLogDev();
    row.IDReg = IDReg();
    row.Name = Name();
    row.PosPoint = DecimalDivisor();
    row.PhUnit = Unit();
    row.MinValue = MinValue();
    row.MaxValue = MaxValue();
    row.NoCol = NoCol();
    row.IDInDev = -1;
    row.StdPoint = false;
    TinUnitAlarmXMLstor::WriteAlarms(alarms_, row.alarms);
    return row;
}

// IDReg is not taken from the row: it comes from the catalogue register, and LoadChannels matched
// the row by it.
void TInUnitV4::TakeRaw(const TrawLogUnit& row) {
    SetDeleted(row.DelFlag);
    SetUState(row.UState);
    SetIDLogDev(row.IDLogDev);
    SetName(row.Name);
    SetUnit(row.PhUnit);
    SetDecimalDivisor(row.PosPoint);
    SetRange(row.MinValue, row.MaxValue);
    SetNoCol(row.NoCol);
    TinUnitAlarmXMLstor::ReadAlarms(row.alarms, alarms_);
}

// ---- TOutUnitV4

TOutUnitV4::TOutUnitV4(TUnitV4& device, const TOutRegV4& reg)
    : device_(device),
      reg_(reg),
      name_(NameWithId(device.Type().Name(), device.IDPhDev()) + " " + tr("(output)")) {}

std::string TOutUnitV4::Name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void TOutUnitV4::SetName(const std::string& name) {
    std::lock_guard lock(mutex_);
    name_ = name;
}

// Output rows carry their register as IDReg, the IDInDev held, and UState 0. A held IDInDev of -1
// would make LoadChannels read the row back as an input.
TrawLogUnit TOutUnitV4::ToRaw() const {
    TrawLogUnit row;
    row.DelFlag = Deleted();
    row.UState = 0;
    row.IDLogDev = IDLogDev();
    row.IDReg = reg_.Register;
    row.Name = Name();
    row.IDInDev = IDInDev();
    row.StdPoint = StdPoint();
    row.PosPoint = PosPoint();
    return row;
}

// IDLogDev is not taken from the row, because LoadChannels already found this output by it.
void TOutUnitV4::TakeRaw(const TrawLogUnit& row) {
    SetDeleted(row.DelFlag);
    SetName(row.Name);
    SetIDInDev(row.IDInDev);
    SetStdPoint(row.StdPoint);
    SetPosPoint(row.PosPoint);
}

// ---- TUnitV4

TUnitV4::TUnitV4(TmainDB* db, std::int32_t address, std::int32_t id, const TTypeV4& type)
    : db_(db), type_(type), id_(id), address_(address), dateAdd_(Now()), name_(NameWithId(type.Name(), id)) {
    // Each input's IDLogDev is built from the device identifier and its register's channel bit.
    // Outputs get theirs from the list, in AddNew, Adopt or AdoptStored.
    for (const auto& reg : type.MeasRegisters())
        inputs_.push_back(std::make_unique<TInUnitV4>(*this, *reg, MakeIDLogDev(id, reg->ChannelBit)));
    for (const auto& reg : type.OutRegisters()) outputs_.push_back(std::make_unique<TOutUnitV4>(*this, *reg));
    for (const auto& reg : type.OtherRegisters()) others_.push_back(std::make_unique<TOtherV4>(*reg));
}

std::string TUnitV4::Name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void TUnitV4::SetName(const std::string& name) {
    std::lock_guard lock(mutex_);
    name_ = name;
}

// Changes the objects in memory only; Store writes them to the database.
void TUnitV4::MarkDeleted() {
    TakeRows(DeletedRows());
}

TUnitRows TUnitV4::Rows() const {
    TUnitRows rows;
    rows.device = ToRaw();
    for (const auto& in : inputs_) rows.inputs.push_back(in->ToRaw());
    for (const auto& out : outputs_) rows.outputs.push_back(out->ToRaw());
    return rows;
}

TUnitRows TUnitV4::DeletedRows() const {
    TUnitRows rows = Rows();
    // A device already deleted keeps its deletion date; only a first deletion stamps Now().
    if (!rows.device.DelFlag) {
        rows.device.DelFlag = true;
        rows.device.DateDel = Now();
    }
    for (auto& in : rows.inputs) in.DelFlag = true;
    for (auto& out : rows.outputs) out.DelFlag = true;
    return rows;
}

TUnitRows TUnitV4::RestoredRows(std::int32_t address) const {
    TUnitRows rows = Rows();
    rows.device.DelFlag = false;
    rows.device.DateDel = 0;
    rows.device.Adr = address;
    // Removal marks every channel, so every channel comes back.
    for (auto& in : rows.inputs) in.DelFlag = false;
    for (auto& out : rows.outputs) out.DelFlag = false;
    return rows;
}

// Without a database the result is -1. Every row is written even after one fails. Any failure
// gives -1 without calling Commit; otherwise Commit's result is returned. Channel rows are saved
// under the identifier in rows.device, not the one held.
int TUnitV4::StoreRows(const TUnitRows& rows) const {
    if (!db_) return -1;
    TmainDBTransaction transaction(*db_);
    int result = db_->SavePhDev(rows.device);
    const std::int32_t id = rows.device.IDPhDev;
    for (const TrawLogUnit& in : rows.inputs)
        if (db_->SaveInputLogDev(id, in) != 0) result = -1;
    for (const TrawLogUnit& out : rows.outputs)
        if (db_->SaveOutputLogDev(id, out) != 0) result = -1;
    if (result != 0) return -1;
    return transaction.Commit();
}

void TUnitV4::TakeRows(const TUnitRows& rows) {
    TakeRaw(rows.device);
    // TakeRaw of the device row does not take the address, so it is set here. This is how
    // RestoredRows moves a device to its new address.
    SetAddress(rows.device.Adr);
    // Rows are paired with channels by position, in catalogue order. With 8 inputs and 4 input
    // rows, inputs 5 to 8 stay as they were; surplus rows are ignored.
    for (std::size_t i = 0; i < inputs_.size() && i < rows.inputs.size(); ++i) {
        // The rows' alarm settings replace those in memory (reading adds to what is there), so
        // that a change that was not stored goes as well.
        inputs_[i]->Alarms().Clear();
        inputs_[i]->TakeRaw(rows.inputs[i]);
    }
    for (std::size_t i = 0; i < outputs_.size() && i < rows.outputs.size(); ++i)
        outputs_[i]->TakeRaw(rows.outputs[i]);
}

int TUnitV4::LoadChannels() {
    if (!db_) return -1;
    TmainDBCursorPtr cursor = db_->OpenLogDevsCursor(IDPhDev());
    TrawLogUnit row;
    // Rows that match no channel are skipped, and the result is 0 however many matched.
    for (int r = db_->FirstLogDev(cursor, row); r == 0; r = db_->NextLogDev(cursor, row)) {
        if (row.IDInDev == -1) {
            if (TInUnitV4* in = FindInput(row.IDReg)) in->TakeRaw(row);
        } else if (TOutUnitV4* out = FindOutput(row.IDLogDev)) {
            out->TakeRaw(row);
        }
        // The row is reset so that nothing left from this row carries into the next.
        row = TrawLogUnit{};
    }
    return 0;
}

int TUnitV4::Store() {
    return StoreRows(Rows());
}

std::vector<TInUnitV4*> TUnitV4::Inputs(bool includeDeleted, bool includeDisabled) const {
    std::vector<TInUnitV4*> out;
    for (const auto& in : inputs_)
        if ((includeDeleted || !in->Deleted()) && (includeDisabled || !in->Disabled()))
            out.push_back(in.get());
    return out;
}

std::vector<TOutUnitV4*> TUnitV4::Outputs(bool includeDeleted) const {
    std::vector<TOutUnitV4*> out;
    for (const auto& o : outputs_)
        if (includeDeleted || !o->Deleted()) out.push_back(o.get());
    return out;
}

TInUnitV4* TUnitV4::FindInput(std::int32_t idReg) const {
    for (const auto& in : inputs_)
        if (in->IDReg() == idReg) return in.get();
    return nullptr;
}

TOutUnitV4* TUnitV4::FindOutput(std::int32_t idLogDev) const {
    for (const auto& out : outputs_)
        if (out->IDLogDev() == idLogDev) return out.get();
    return nullptr;
}

// 1 for a live input, 2 for a live output, and -1 for a deleted channel or a pointer that is not
// one of this device's channels.
int TUnitV4::ChannelKind(const void* channel) const {
    for (const auto& in : inputs_)
        if (in.get() == channel) return in->Deleted() ? -1 : 1;
    for (const auto& out : outputs_)
        if (out.get() == channel) return out->Deleted() ? -1 : 2;
    return -1;
}

TrawUnit TUnitV4::ToRaw() const {
    TrawUnit row;
    row.Valid = true;
    row.IDType = IDType();
    row.IDPhDev = IDPhDev();
    row.Adr = Address();
    row.DelFlag = Deleted();
    row.DateAdd = DateAdd();
    row.DateDel = DateDel();
    row.Name = Name();
    row.SN = SerialNumber();
    return row;
}

void TUnitV4::TakeRaw(const TrawUnit& row) {
    deleted_.store(row.DelFlag);
    dateAdd_.store(row.DateAdd);
    dateDel_.store(row.DateDel);
    // An empty name keeps the current one. The type, identifier and address are not taken from the
    // row.
    if (!row.Name.empty()) SetName(row.Name);
    SetSerialNumber(row.SN);
}

// Only live inputs are renumbered, taking channel bits in order among them: with input 2 of four
// deleted, inputs 1, 3 and 4 get bits 0, 1 and 2. Deleted inputs keep their old IDLogDev, and
// outputs are left to the caller.
void TUnitV4::Renumber(std::int32_t id) {
    id_.store(id);
    std::int32_t k = 0;
    for (const auto& in : inputs_)
        if (!in->Deleted()) in->SetIDLogDev(MakeIDLogDev(id, ChannelBit(k++)));
}

// ---- TUnitListV4

TUnitListV4::TUnitListV4(TmainDB* db, const TTypeListV4& types) : db_(db), types_(types) {}

TUnitV4& TUnitListV4::Append(std::unique_ptr<TUnitV4> device) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
    return *devices_.back();
}

// Does not empty the list first. Devices are built without the lock and appended under it at the
// end, and an unknown IDType becomes type 0. nextId_ follows the largest identifier read:
// identifiers 3, 7 and 5 give 8, and an empty table gives 1.
int TUnitListV4::LoadAll() {
    if (!db_) return -1;
    std::vector<std::unique_ptr<TUnitV4>> loaded;
    std::int32_t largest = 0;
    TmainDBCursorPtr cursor = db_->OpenPhDevsCursor();
    TrawUnit row;
    for (int r = db_->FirstPhDev(cursor, row); r == 0; r = db_->NextPhDev(cursor, row)) {
        auto device = std::make_unique<TUnitV4>(db_, row.Adr, row.IDPhDev, types_.TypeById(row.IDType));
        device->TakeRaw(row);
        device->LoadChannels();
        largest = std::max(largest, row.IDPhDev);
        loaded.push_back(std::move(device));
        row = TrawUnit{};
    }
    std::lock_guard lock(mutex_);
    for (auto& d : loaded) devices_.push_back(std::move(d));
    nextId_ = largest + 1;
    return 0;
}

TUnitV4& TUnitListV4::AddNew(const TTypeV4& type, std::int32_t address) {
    std::lock_guard lock(mutex_);
    // The device takes nextId_, and each output takes the next output identifier: with
    // lastOutputId_ at 10, a type with two outputs gives them 11 and 12.
    auto device = std::make_unique<TUnitV4>(db_, address, nextId_, type);
    for (const auto& out : device->AllOutputs()) out->SetIDLogDev(++lastOutputId_);
    ++nextId_;
    return Append(std::move(device));
}

TUnitV4& TUnitListV4::AddFromTypeWord(std::int32_t typeWord, std::int32_t address) {
    // Only the low 16 bits of the word are looked up, so 0x12345 is looked up as 0x2345. An
    // unknown word gives a type-0 device.
    return AddNew(types_.TypeByWord(typeWord & 0xFFFF), address);
}

// The device moves to this list's database and is numbered like a new one; its live inputs get
// channel identifiers from the new device identifier.
TUnitV4& TUnitListV4::Adopt(std::unique_ptr<TUnitV4> device) {
    std::lock_guard lock(mutex_);
    device->db_ = db_;
    device->Renumber(nextId_);
    for (const auto& out : device->AllOutputs()) out->SetIDLogDev(++lastOutputId_);
    ++nextId_;
    return Append(std::move(device));
}

std::unique_ptr<TUnitV4> TUnitListV4::Release(const TUnitV4* device) {
    std::lock_guard lock(mutex_);
    auto it =
        std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.get() == device; });
    // Gives nullptr when the device is not in this list; otherwise the caller now owns it.
    if (it == devices_.end()) return nullptr;
    auto owned = std::move(*it);
    devices_.erase(it);
    return owned;
}

// Numbers the devices on local counters, then runs store. If store fails, its result is returned,
// the devices stay in from, and this list's counters are unchanged, though the devices keep their
// new numbers and database. On success, each device found in from moves here and the counters
// advance.
int TUnitListV4::AdoptStored(TUnitListV4& from, const std::vector<TUnitV4*>& devices,
                             const std::function<int()>& store) {
    std::lock_guard lock(mutex_);
    std::int32_t id = nextId_;
    std::int32_t outputId = lastOutputId_;
    for (TUnitV4* d : devices) {
        d->db_ = db_;
        d->Renumber(id++);
        for (const auto& out : d->AllOutputs()) out->SetIDLogDev(++outputId);
    }
    if (const int result = store(); result != 0) return result;
    for (TUnitV4* d : devices)
        if (auto owned = from.Release(d)) devices_.push_back(std::move(owned));
    nextId_ = id;
    lastOutputId_ = outputId;
    return 0;
}

TUnitV4* TUnitListV4::RemovedDeviceFor(std::int32_t serial, std::int32_t idType) const {
    // Serial 0 never matches. Any live device with the serial gives nullptr. Otherwise the result
    // is the last deleted device, in list order, with that serial and type.
    if (serial == 0) return nullptr;
    std::lock_guard lock(mutex_);
    TUnitV4* removed = nullptr;
    for (const auto& d : devices_) {
        if (d->SerialNumber() != serial) continue;
        if (!d->Deleted()) return nullptr;
        if (d->IDType() == idType) removed = d.get();
    }
    return removed;
}

TUnitV4* TUnitListV4::FindByAddress(std::int32_t address, bool includeDeleted) const {
    std::lock_guard lock(mutex_);
    // Searched from the end, so when several devices share the address, the one added last is
    // found.
    for (auto it = devices_.rbegin(); it != devices_.rend(); ++it)
        if ((*it)->Address() == address && (includeDeleted || !(*it)->Deleted())) return it->get();
    return nullptr;
}

TUnitV4* TUnitListV4::FindBySerial(std::int32_t serial, bool includeDeleted) const {
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_)
        if (d->SerialNumber() == serial && (includeDeleted || !d->Deleted())) return d.get();
    return nullptr;
}

TInUnitV4* TUnitListV4::FindInputById(std::int32_t idLogDev, bool includeDeletedDevices) const {
    std::lock_guard lock(mutex_);
    // Live devices are searched before deleted ones, so an identifier held by both resolves to the
    // live device's input. The channel's own deleted flag is not checked.
    for (const bool removed : {false, true}) {
        if (removed && !includeDeletedDevices) break;
        for (const auto& d : devices_) {
            if (d->Deleted() != removed) continue;
            for (const auto& in : d->AllInputs())
                if (in->IDLogDev() == idLogDev) return in.get();
        }
    }
    return nullptr;
}

TUnitV4* TUnitListV4::FindById(std::int32_t idPhDev) const {
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_)
        if (d->IDPhDev() == idPhDev) return d.get();
    return nullptr;
}

int TUnitListV4::StoreAll() {
    int result = 0;
    // Deleted devices are stored too, so their flags reach the database. A failing device does not
    // stop the rest.
    for (TUnitV4* d : Devices(true))
        if (d->Store() != 0) result = -1;
    return result;
}

void TUnitListV4::Clear() {
    std::lock_guard lock(mutex_);
    devices_.clear();
}

// Returns a snapshot of raw pointers. The list still owns the devices, and Clear destroys them.
std::vector<TUnitV4*> TUnitListV4::Devices(bool includeDeleted) const {
    std::lock_guard lock(mutex_);
    std::vector<TUnitV4*> out;
    out.reserve(devices_.size());
    for (const auto& d : devices_)
        if (includeDeleted || !d->Deleted()) out.push_back(d.get());
    return out;
}

std::vector<TInUnitV4*> TUnitListV4::AllInputs(bool includeDeleted, bool includeDisabled) const {
    std::vector<TInUnitV4*> out;
    // Only live devices are walked; includeDeleted and includeDisabled apply to the channels.
    for (TUnitV4* d : Devices(false)) {
        auto ins = d->Inputs(includeDeleted, includeDisabled);
        out.insert(out.end(), ins.begin(), ins.end());
    }
    return out;
}

// The count includes deleted devices.
std::size_t TUnitListV4::Count() const {
    std::lock_guard lock(mutex_);
    return devices_.size();
}

void TUnitListV4::SetNextID(std::int32_t id) {
    std::lock_guard lock(mutex_);
    nextId_ = id;
}

std::int32_t TUnitListV4::NextID() const {
    std::lock_guard lock(mutex_);
    return nextId_;
}

}  // namespace quillo
