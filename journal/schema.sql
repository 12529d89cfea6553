CREATE TABLE IF NOT EXISTS issued_cards (id INTEGER PRIMARY KEY, at TEXT NOT NULL, station TEXT NOT NULL, operation TEXT NOT NULL, card_number TEXT NOT NULL, sector INTEGER, slot INTEGER, elevator_code TEXT, elevator TEXT, ports TEXT, floors TEXT, ride_count INTEGER, expiry TEXT, outcome TEXT NOT NULL, header_block TEXT, slot_block TEXT, holder_id INTEGER, holder_name TEXT);
-- A card's last success (card_number = ? AND outcome = ?), and the small
-- index a search for part of a card number scans instead of the table.
CREATE INDEX IF NOT EXISTS issued_cards_card ON issued_cards (card_number, outcome);
-- Few distinct values each: a search walks these values, not the records.
CREATE INDEX IF NOT EXISTS issued_cards_elevator ON issued_cards (elevator);
CREATE INDEX IF NOT EXISTS issued_cards_code ON issued_cards (elevator_code);
CREATE INDEX IF NOT EXISTS issued_cards_outcome ON issued_cards (outcome);
