-- The index a search for any part of a card number, elevator, elevator code or
-- outcome reads instead of the records: every three characters of each value.
-- It holds no copy of the values; triggers keep it in step with issued_cards,
-- whichever program adds the records.
CREATE VIRTUAL TABLE issued_cards_search USING fts5(card_number, elevator, elevator_code, outcome, content='issued_cards', content_rowid='id', tokenize='trigram');
-- Records with an id below `below` are not in the index yet: a journal that
-- gains the index is indexed a few thousand records at a time, newest first,
-- and the row goes once all are in.
CREATE TABLE issued_cards_search_backlog (below INTEGER NOT NULL);
INSERT INTO issued_cards_search_backlog (below) SELECT top + 1 FROM (SELECT max(id) AS top FROM issued_cards) WHERE top IS NOT NULL;
CREATE TRIGGER issued_cards_search_insert AFTER INSERT ON issued_cards BEGIN
  INSERT INTO issued_cards_search (rowid, card_number, elevator, elevator_code, outcome)
    SELECT new.id, new.card_number, new.elevator, new.elevator_code, new.outcome
    WHERE NOT EXISTS (SELECT 1 FROM issued_cards_search_backlog WHERE new.id < below);
END;
CREATE TRIGGER issued_cards_search_delete AFTER DELETE ON issued_cards BEGIN
  INSERT INTO issued_cards_search (issued_cards_search, rowid, card_number, elevator, elevator_code, outcome)
    SELECT 'delete', old.id, old.card_number, old.elevator, old.elevator_code, old.outcome
    WHERE NOT EXISTS (SELECT 1 FROM issued_cards_search_backlog WHERE old.id < below);
END;
CREATE TRIGGER issued_cards_search_update AFTER UPDATE ON issued_cards BEGIN
  INSERT INTO issued_cards_search (issued_cards_search, rowid, card_number, elevator, elevator_code, outcome)
    SELECT 'delete', old.id, old.card_number, old.elevator, old.elevator_code, old.outcome
    WHERE NOT EXISTS (SELECT 1 FROM issued_cards_search_backlog WHERE old.id < below);
  INSERT INTO issued_cards_search (rowid, card_number, elevator, elevator_code, outcome)
    SELECT new.id, new.card_number, new.elevator, new.elevator_code, new.outcome
    WHERE NOT EXISTS (SELECT 1 FROM issued_cards_search_backlog WHERE new.id < below);
END;
