/*
 * Describes a movement row as data, one entry per column: storage kind, filling rule, the movement
 * value the rule reads, and whether that value is carried into the new year.
 */
#include "archive/accounting_movement.h"

#include "archive/tables.h"

namespace rp::tables::mov_cont {

const std::vector<Column>& columns() {
    using K = db::ColumnKind;
    using M = AccountingMovement;
    // Built on the first call and then shared, so the returned reference stays valid. The rows for
    // number, identifier, update stamp and account have a null member pointer, so code walking the
    // list must test it before reading a movement value. Due days and the two site codes do have a
    // member but are not carried: a movement carried into the new year gets 0 there.
    static const std::vector<Column> list = {
        {ProgrMovCont, K::Integer, Rule::Number, nullptr, false},
        {IdMovCont, K::Text, Rule::Identifier, nullptr, false},
        {DataMovCont, K::DateTime, Rule::Date, &M::date, true},
        {DescrizioneOperazione, K::Text, Rule::Description, &M::description, true},
        {TipoMov, K::Text, Rule::UpperCase, &M::movementKind, true},
        {TipoDocumento, K::Text, Rule::AsGiven, &M::documentType, true},
        {NumeroDocumento, K::Text, Rule::LeadingNumber, &M::documentNumber, true},
        {UltimoAggiornamento, K::Text, Rule::UpdateStamp, nullptr, false},
        {TipoCliFor, K::Text, Rule::AsGiven, &M::partyKind, true},
        {CodCliFor, K::Text, Rule::AsGiven, &M::partyCode, true},
        {CodAgente, K::Text, Rule::AsGiven, &M::agent, true},
        {IdGenerico, K::Text, Rule::AsGiven, &M::genericReference, true},
        {Sezione, K::Text, Rule::AsGiven, &M::section, true},
        {ImponibileMovCont, K::Double, Rule::Amount, &M::taxable, true},
        {ImpostaMovCont, K::Double, Rule::Amount, &M::tax, true},
        {TotaleMovCont, K::Double, Rule::Amount, &M::total, true},
        {Dep, K::Text, Rule::AsGiven, &M::deposit, true},
        {GiorniScadenza, K::Integer, Rule::AsGiven, &M::dueDays, false},
        {IdPartita, K::Text, Rule::AsGiven, &M::openItem, true},
        {StatoPartita, K::Text, Rule::AsGiven, &M::openItemState, true},
        {CodCantiere, K::Double, Rule::LeadingNumber, &M::site, false},
        {CodSubCantiere, K::Double, Rule::LeadingNumber, &M::subSite, false},
        {User, K::Text, Rule::Account, nullptr, false},
    };
    return list;
}

} // namespace rp::tables::mov_cont
