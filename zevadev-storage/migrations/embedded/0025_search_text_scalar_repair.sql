DROP TRIGGER local_record_data_search_text_au;
CREATE TRIGGER local_record_data_search_text_au AFTER UPDATE OF fields ON local_record_data BEGIN
    DELETE FROM local_search_text
        WHERE record_id = old.record_id
          AND field_id NOT IN (SELECT j.key FROM json_each(new.fields) AS j
                               WHERE j.type <> 'null' AND CAST(j.value AS TEXT) IS CAST(
                                   json_extract(old.fields, '$."' || j.key || '"') AS TEXT));
    INSERT OR IGNORE INTO local_search_text (record_id, field_id, table_id, text)
        SELECT new.record_id, j.key, new.table_id, CAST(j.value AS TEXT)
        FROM json_each(new.fields) AS j WHERE j.type <> 'null';
END;
DELETE FROM local_search_text
    WHERE text IS NOT (SELECT CAST(json_extract(d.fields, '$."' || local_search_text.field_id || '"')
                                   AS TEXT)
                       FROM local_record_data AS d WHERE d.record_id = local_search_text.record_id);
INSERT OR IGNORE INTO local_search_text (record_id, field_id, table_id, text)
    SELECT d.record_id, j.key, d.table_id, CAST(j.value AS TEXT)
    FROM local_record_data AS d, json_each(d.fields) AS j WHERE j.type <> 'null';
