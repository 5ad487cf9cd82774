#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// Every table and column of the system database and of the company archives
// that the program reads, writes or empties, written once. Names are spelled as
// the management application spells them; the database layer matches them
// without regard to letter case, so a step may still use its own spelling.
namespace rp::tables {

// The installation's system database.
namespace system_db {
inline const QString Table = QStringLiteral("system");
inline const QString Percorso = QStringLiteral("Percorso"); // installation root, ending in a backslash
} // namespace system_db

// Companies: one row per company key.
namespace aziende {
inline const QString Table = QStringLiteral("AZIENDE");
inline const QString IdAzienda = QStringLiteral("ID_Azienda");             // "Azienda_" + number
inline const QString RagioneSociale1 = QStringLiteral("Ragione_Sociale1"); // company name
} // namespace aziende

// Articles.
namespace anag_art {
inline const QString Table = QStringLiteral("ANAG_ART");
inline const QString CodArt = QStringLiteral("CodArt");
inline const QString DescrArt = QStringLiteral("DescrArt");
inline const QString Giacenza1 = QStringLiteral("Giacenza1");
inline const QString Giacenza2 = QStringLiteral("Giacenza2");
inline const QString Giacenza3 = QStringLiteral("Giacenza3");
inline const QString Giacenza4 = QStringLiteral("Giacenza4");
inline const QString Giacenza5 = QStringLiteral("Giacenza5");
inline const QString CodIva = QStringLiteral("CodIva");
inline const QString CostoStandard = QStringLiteral("CostoStandard");
inline const QString CostoMedio = QStringLiteral("CostoMedio");
inline const QString CostoUltimo = QStringLiteral("CostoUltimo");
inline const QString ArticoloBloccato = QStringLiteral("ArticoloBloccato"); // boolean
inline const QString& Key = CodArt;                                         // what names a row in a message

// Stock columns exist for deposits 1 to 5.
inline constexpr int kStockColumns = 5;
// "Giacenza" + n, for n = 1..5.
inline QString giacenza(int n) {
    return QStringLiteral("Giacenza") + QString::number(n);
}
} // namespace anag_art

// Stock movements.
namespace mov_mag {
inline const QString Table = QStringLiteral("MOV_MAG");
inline const QString ProgrMovMag = QStringLiteral("Progr_Mov_Mag");
inline const QString DataMov = QStringLiteral("DataMov");
inline const QString OraMov = QStringLiteral("OraMov"); // time of day
inline const QString DataDoc = QStringLiteral("DataDoc");
inline const QString Dep = QStringLiteral("Dep"); // deposit "01".."10"
inline const QString CodArt = QStringLiteral("CodArt");
inline const QString Qta = QStringLiteral("Qta");
inline const QString CaricoScarico = QStringLiteral("Carico_Scarico");
inline const QString TipoMov = QStringLiteral("TipoMov");
inline const QString DescrMov = QStringLiteral("DescrMov");
inline const QString CodCliFor = QStringLiteral("CodCliFor");
inline const QString TipoCliFor = QStringLiteral("TipoCliFor");
inline const QString TipoDoc = QStringLiteral("TipoDoc");
inline const QString NumDoc = QStringLiteral("NumDoc");
inline const QString CodIva = QStringLiteral("CodIva");
inline const QString CostoMedio = QStringLiteral("CostoMedio");
inline const QString CostoUltimo = QStringLiteral("CostoUltimo");
inline const QString CostoStandard = QStringLiteral("CostoStandard");
inline const QString& Key = ProgrMovMag; // what names a row in a message

// Deposits "01".."10"; only 1..5 have a stock column in ANAG_ART.
inline constexpr int kDeposits = 10;
// n written with two digits: "01".."10".
inline QString depositCode(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}
// Movement kind of the opening stock movements.
inline const QString OpeningKind = QStringLiteral("RIAPERTURA");
} // namespace mov_mag

// Accounting movements.
namespace mov_cont {
inline const QString Table = QStringLiteral("MOV_CONT");
inline const QString ProgrMovCont = QStringLiteral("Progr_Mov_Cont");
inline const QString IdMovCont = QStringLiteral("ID_Mov_Cont");
inline const QString DataMovCont = QStringLiteral("Data_Mov_Cont");
inline const QString TipoCliFor = QStringLiteral("TipoCliFor");
inline const QString CodCliFor = QStringLiteral("CodCliFor");
inline const QString TipoDocumento = QStringLiteral("Tipo_Documento");
inline const QString NumeroDocumento = QStringLiteral("Numero_Documento");
inline const QString IdGenerico = QStringLiteral("ID_Generico");
inline const QString DescrizioneOperazione = QStringLiteral("Descrizione_Operazione");
inline const QString Dep = QStringLiteral("Dep");
inline const QString ImponibileMovCont = QStringLiteral("Imponibile_Mov_Cont");
inline const QString ImpostaMovCont = QStringLiteral("Imposta_Mov_Cont");
inline const QString TotaleMovCont = QStringLiteral("Totale_Mov_Cont");
inline const QString Sezione = QStringLiteral("Sezione");
inline const QString IdPartita = QStringLiteral("ID_PArtita");
inline const QString CodAgente = QStringLiteral("CodAgente");
inline const QString StatoPartita = QStringLiteral("Stato_Partita");
inline const QString TipoMov = QStringLiteral("Tipo_Mov");
inline const QString UltimoAggiornamento = QStringLiteral("UltimoAggiornamento");
inline const QString GiorniScadenza = QStringLiteral("Giorni_Scadenza");
inline const QString CodCantiere = QStringLiteral("Cod_Cantiere");
inline const QString CodSubCantiere = QStringLiteral("Cod_SubCantiere");
inline const QString User = QStringLiteral("User");
inline const QString& Key = ProgrMovCont; // what names a row in a message
} // namespace mov_cont

// The other movement tables: only emptied.
namespace mov_iva {
inline const QString Table = QStringLiteral("MOV_IVA");
}
namespace mov_provv {
inline const QString Table = QStringLiteral("MOV_PROVV");
}
namespace mov_trasp {
inline const QString Table = QStringLiteral("MOV_TRASP");
}

// The five movement tables, in the order the new archive is emptied.
inline const QStringList& movementTables() {
    static const QStringList names = {mov_mag::Table, mov_cont::Table, mov_iva::Table, mov_provv::Table,
                                      mov_trasp::Table};
    return names;
}

// Due dates.
namespace scadenziario {
inline const QString Table = QStringLiteral("SCADENZIARIO");
inline const QString Scadenza = QStringLiteral("Scadenza"); // date
} // namespace scadenziario

// Causals and the document tables they name.
namespace causali {
inline const QString Table = QStringLiteral("CAUSALI");
inline const QString TipoCausale = QStringLiteral("Tipo_Causale");
inline const QString AttivazioneCausale = QStringLiteral("Attivazione_causale"); // boolean
inline const QString NomeTabellaArchiviazione = QStringLiteral("Nome_Tabella_Archiviazione_dati_documento");
} // namespace causali

namespace documents {
inline const QString HeaderPrefix = QStringLiteral("T_"); // "T_" + document table name
inline const QString DetailPrefix = QStringLiteral("C_"); // "C_" + document table name

// Document tables whose rows are kept when a new year is opened (names compared exactly).
inline const QStringList& keptNames() {
    static const QStringList names = {QStringLiteral("DISTINTA_BASE"), QStringLiteral("LISTINO_AUTO_1"),
                                      QStringLiteral("ORDINE_CLIENTE"), QStringLiteral("ORDINE_FORNITORE"),
                                      QStringLiteral("SCONTI_CLIENTI")};
    return names;
}
inline QString headerTable(const QString& name) {
    return HeaderPrefix + name;
}
inline QString detailTable(const QString& name) {
    return DetailPrefix + name;
}
} // namespace documents

// Counters.
namespace contatori {
inline const QString Table = QStringLiteral("CONTATORI");
inline const QString ProgrFatture = QStringLiteral("Progr_Fatture");
inline const QString ProgrDdt = QStringLiteral("Progr_ddt");
inline const QString ProgrCaricoMerce = QStringLiteral("Progr_Carico_Merce");
inline const QString ProgrPreventivo = QStringLiteral("Progr_Preventivo");
inline const QString ProgrBolla = QStringLiteral("Progr_Bolla");
inline const QString CodiceLibero = QStringLiteral("Codice_Libero");
inline const QString ContatoreCorpoDocumenti = QStringLiteral("Contatore_Corpo_Documenti");
inline const QString ProgrMovMag = QStringLiteral("Progr_Mov_Mag");   // number the next stock movement takes
inline const QString ProgrMovCont = QStringLiteral("Progr_Mov_Cont"); // last accounting movement number given
inline const QString ProgrMovProvv = QStringLiteral("Progr_Mov_Provv");
inline const QString ProgrMovTrasp = QStringLiteral("Progr_Mov_Trasp");
inline const QString ProgrMovIva = QStringLiteral("Progr_Mov_Iva");

// "Progr_" + n, for n = 1..20.
inline constexpr int kNumberedCounters = 20;
inline QString progr(int n) {
    return QStringLiteral("Progr_") + QString::number(n);
}

// The 32 counters set to 0 in a new archive, in the order they are set.
inline const QStringList& resetCounters() {
    static const QStringList names = [] {
        QStringList list = {ProgrFatture, ProgrDdt, ProgrCaricoMerce, ProgrPreventivo, ProgrBolla};
        for (int n = 1; n <= kNumberedCounters; ++n)
            list << progr(n);
        list << CodiceLibero << ContatoreCorpoDocumenti << ProgrMovMag << ProgrMovCont << ProgrMovProvv
             << ProgrMovTrasp << ProgrMovIva;
        return list;
    }();
    return names;
}
} // namespace contatori

// The tables a run reads in a company archive: a safety copy whose archives lack one is not
// restored.
inline const QStringList kTablesTheRunReads = {aziende::Table, anag_art::Table, mov_mag::Table,
                                               mov_cont::Table, contatori::Table};

// What a company's closing archive must hold before anything is written for the company:
// the tables the stock recomputation, the opening stock movements and the accounting
// carry-over read there (the new archive is its copy), with the columns they read or fill.
// The other tables the initialisation empties may be missing: it says so itself.
struct RequiredTable {
    QString table;
    QStringList columns;
};
inline const std::vector<RequiredTable>& closingArchiveNeeds() {
    static const std::vector<RequiredTable> needs = [] {
        namespace a = anag_art;
        namespace m = mov_mag;
        namespace c = mov_cont;
        QStringList articles = {a::CodArt,        a::DescrArt,   a::CodIva,
                                a::CostoStandard, a::CostoMedio, a::CostoUltimo};
        for (int n = 1; n <= a::kStockColumns; ++n)
            articles << a::giacenza(n);
        return std::vector<RequiredTable>{
            {a::Table, articles},
            {m::Table,
             {m::ProgrMovMag, m::DataMov, m::OraMov, m::DataDoc, m::Dep, m::CodArt, m::Qta, m::CaricoScarico,
              m::TipoMov, m::DescrMov, m::CodCliFor, m::TipoCliFor, m::TipoDoc, m::NumDoc, m::CodIva,
              m::CostoMedio, m::CostoUltimo, m::CostoStandard}},
            {c::Table,
             {c::ProgrMovCont,
              c::IdMovCont,
              c::DataMovCont,
              c::TipoCliFor,
              c::CodCliFor,
              c::TipoDocumento,
              c::NumeroDocumento,
              c::IdGenerico,
              c::DescrizioneOperazione,
              c::Dep,
              c::ImponibileMovCont,
              c::ImpostaMovCont,
              c::TotaleMovCont,
              c::Sezione,
              c::IdPartita,
              c::CodAgente,
              c::StatoPartita,
              c::TipoMov,
              c::UltimoAggiornamento,
              c::GiorniScadenza,
              c::CodCantiere,
              c::CodSubCantiere,
              c::User}},
            {contatori::Table, {contatori::ProgrMovMag, contatori::ProgrMovCont}},
        };
    }();
    return needs;
}

} // namespace rp::tables
