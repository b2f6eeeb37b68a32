CREATE TABLE local_search_text (
    record_id TEXT NOT NULL REFERENCES local_records(id) ON DELETE CASCADE,
    field_id TEXT NOT NULL,
    table_id TEXT NOT NULL,
    text TEXT NOT NULL,
    PRIMARY KEY (record_id, field_id)
);
CREATE VIRTUAL TABLE local_search_text_fts USING fts5(
    text, content='local_search_text', tokenize='trigram');
CREATE TRIGGER local_search_text_ai AFTER INSERT ON local_search_text BEGIN
    INSERT INTO local_search_text_fts(rowid, text) VALUES (new.rowid, new.text);
END;
CREATE TRIGGER local_search_text_ad AFTER DELETE ON local_search_text BEGIN
    INSERT INTO local_search_text_fts(local_search_text_fts, rowid, text)
        VALUES ('delete', old.rowid, old.text);
END;
CREATE TRIGGER local_record_data_search_text_ai AFTER INSERT ON local_record_data BEGIN
    INSERT INTO local_search_text (record_id, field_id, table_id, text)
        SELECT new.record_id, j.key, new.table_id, CAST(j.value AS TEXT)
        FROM json_each(new.fields) AS j WHERE j.type <> 'null';
END;
CREATE TRIGGER local_record_data_search_text_au AFTER UPDATE OF fields ON local_record_data BEGIN
    DELETE FROM local_search_text WHERE record_id = old.record_id;
    INSERT INTO local_search_text (record_id, field_id, table_id, text)
        SELECT new.record_id, j.key, new.table_id, CAST(j.value AS TEXT)
        FROM json_each(new.fields) AS j WHERE j.type <> 'null';
END;
INSERT INTO local_search_text (record_id, field_id, table_id, text)
    SELECT d.record_id, j.key, d.table_id, CAST(j.value AS TEXT)
    FROM local_record_data AS d, json_each(d.fields) AS j WHERE j.type <> 'null';
